/*
 * Records the cues and volumes the host asks for, and builds the service answers and context that
 * the desktop tests run on. The context carries the recorder as its CueSink, so host calls from
 * different threads meet in one record behind one mutex. That record is shared by the whole
 * process, so the HostTest constructor empties it before each test.
 */
#include "host_fixture.hpp"

#include "json/api.hpp"

namespace kiv::desktop::test {

namespace {

std::mutex cue_mutex;
CueRecord cue_record;

void record_cue(sounds::SoundCue cue) {
  std::lock_guard lock(cue_mutex);
  cue_record.played.push_back(cue);
}

void record_volume(std::uint8_t volume) {
  std::lock_guard lock(cue_mutex);
  cue_record.volumes.push_back(volume);
}

}  // namespace

CueRecord recorded_cues() {
  std::lock_guard lock(cue_mutex);
  return cue_record;
}

void clear_recorded_cues() {
  std::lock_guard lock(cue_mutex);
  cue_record = {};
}

CueSink recording_cues() {
  return CueSink{record_cue, record_volume};
}

void serve_snapshot(FakeService& service, const DashboardSnapshot& s) {
  // An absent status, voice or ui leaves its route untouched, so an answer set earlier is not
  // withdrawn by this call.
  if (s.status) service.route("GET", "/v1/status", 200, json::to_text(*s.status));
  service.route("GET", "/v1/conversations", 200, json::to_text(s.conversations));
  service.route("GET", "/v1/agents", 200, json::to_text(s.agents));
  service.route("GET", "/v1/devices", 200, json::to_text(sync::DeviceListResponse{s.devices}));
  service.route("GET", "/v1/agents/tasks", 200, json::to_text(s.tasks));
  service.route("GET", "/v1/events", 200, json::to_text(s.events));
  service.route("GET", "/v1/memories", 200, json::to_text(api::MemoryListResponse{s.memories}));
  if (s.voice) service.route("GET", "/v1/voice", 200, json::to_text(*s.voice));
  if (s.ui) service.route("GET", "/v1/ui", 200, json::to_text(*s.ui));
  for (const auto& c : s.conversations) {
    service.route("GET", "/v1/conversations/" + c.id.to_string() + "/messages", 200,
                  json::to_text(s.messages));
  }
}

// Members are built in declaration order: service, window, runtime, then ctx, whose context_for
// needs the other three.
HostTest::HostTest() : runtime(std::move(*Runtime::start(4))), ctx(context_for(service.url())) {
  clear_recorded_cues();
}

DashboardContext HostTest::context_for(const std::string& url) {
  return DashboardContext{window.handle(), runtime->executor(), client_for(url),
                          std::make_shared<DashboardShared>(), recording_cues()};
}

}  // namespace kiv::desktop::test
