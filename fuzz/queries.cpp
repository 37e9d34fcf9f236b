// Query strings: the pull query of the centre and the list queries of the local API, the form decoding
// under them and the masking of secret query values in the request log. A query record that reads
// writes a query string of its own members that reads back to the same record.

#include <cstddef>
#include <cstdint>

#include "fuzz/check.hpp"
#include "http/query.hpp"
#include "http/refusal.hpp"
#include "http/request.hpp"
#include "kiv-api/agent.hpp"
#include "kiv-api/conversation.hpp"
#include "kiv-api/file.hpp"
#include "kiv-sync/bodies.hpp"

namespace {

using namespace kiv;

// "name=value&..." of the members of a record's value form; null members are left out.
std::string query_of(const json::Value& object) {
  // The name and any string value are percent-encoded, so a "&" or "=" inside them stays data:
  // {"a":"x&y","b":50,"c":null} gives "a=x%26y&b=50". An object whose members are all null gives
  // the empty query.
  std::string out;
  for (const auto& [name, member] : object.items()) {
    if (member.is_null()) continue;
    if (!out.empty()) out += '&';
    out += http::percent_encode(name) + '=';
    // A string goes in as its bare text, because to_text() would wrap it in JSON quotes that then
    // become part of the value. Other values use their JSON text as it is.
    out += member.is_string() ? http::percent_encode(member.get_ref<const std::string&>())
                              : json::to_text(member);
  }
  return out;
}

// Requires json::from_query and http::read_query to agree on taking or refusing the query, then
// sends a taken record through its own query and back.
template <class T>
std::optional<T> read_query(std::string_view query, std::string_view name) {
  auto record = json::from_query<T>(query);
  auto refused = http::read_query<T>(query);
  fuzz::check(record.has_value() == refused.has_value(),
              std::string(name) + ": read_query and from_query disagree", query);
  // The check above has made both readers agree, so refused holds an error here. Only the start of
  // its text is fixed; what follows may vary with the input.
  if (!record) {
    fuzz::check(refused.error().status == 400 && refused.error().text.starts_with(http::kQueryRefusal),
                std::string(name) + ": a query refusal with another status or sentence",
                refused.error().text);
    return std::nullopt;
  }
  fuzz::check_written_form(*record, name);
  // Rebuilt from the record's members and not from the input, so order and escapes may differ from
  // what was read.
  const std::string rebuilt = query_of(json::to_value(*record));
  auto again = json::from_query<T>(rebuilt);
  if (!again) {
    fuzz::fail(std::string(name) + ": the record's own query does not read", rebuilt,
               again.error().with_path());
  }
  // Records are compared as JSON text, so T needs no equality operator.
  fuzz::check(json::to_text(*again) == json::to_text(*record),
              std::string(name) + ": the record's own query reads apart", rebuilt, json::to_text(*again));
  return std::move(*record);
}

void check_pull_window(const sync::PullQuery& query) {
  const sync::PullWindow window = sync::pull_window(query);
  fuzz::check(window.since >= 0 && window.limit >= 1 && window.limit <= sync::kMaxPullLimit,
              "a pull window outside its bounds", json::to_text(query));
  // The writer gets the bounded window and not the raw query. A window already within its bounds
  // has to pass through pull_window() unchanged, or a device would ask for something else than it
  // meant.
  auto sent = json::from_query<sync::PullQuery>(sync::pull_query_string(window.since, window.limit));
  fuzz::check(sent.has_value() && sync::pull_window(*sent) == window,
              "a device's pull query reads another window",
              sync::pull_query_string(window.since, window.limit));
}

// Puts a fixed path before the query, masks the whole target, then compares both targets pair by
// pair: "a=1&token=s" has to read as a=1 and token=*** afterwards.
void check_masking(std::string_view query) {
  const std::string target = "/v1/ws?" + std::string(query);
  const std::vector<std::string> names{"token"};
  const std::string masked = http::mask_query_values(target, names);
  const auto before = http::parse_query(http::target_query(target));
  const auto after = http::parse_query(http::target_query(masked));
  // Has to hold before the loop, which indexes both lists with the same i.
  fuzz::check(before.size() == after.size(), "masking changed the number of query pairs", target, masked);
  for (std::size_t i = 0; i < before.size(); ++i) {
    fuzz::check(before[i].name == after[i].name, "masking changed a query name", target, masked);
    // Names are compared after parsing, so an escaped "%74oken" counts as "token" too. A token
    // with an empty value falls into neither branch, and whatever masking makes of it passes.
    if (before[i].name == "token" && !before[i].value.empty()) {
      fuzz::check(after[i].value == "***", "a token value survived masking", target, masked);
    } else if (before[i].name != "token") {
      fuzz::check(before[i].value == after[i].value, "masking changed another value", target, masked);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view query = fuzz::as_text(data, size);

  const auto form = json::decode_form(query);
  const auto pairs = http::parse_query(query);
  // Pairs are compared by position, so repeated names have to come out of both decoders in the
  // same order.
  fuzz::check(form.size() == pairs.size(), "the two form decoders split apart", query);
  for (std::size_t i = 0; i < form.size(); ++i) {
    fuzz::check(form[i].first == pairs[i].name && form[i].second == pairs[i].value,
                "the two form decoders decode apart", query);
  }
  check_masking(query);

  // Every record type is tried on the same text, whether or not an earlier one took it.
  if (auto pull = read_query<sync::PullQuery>(query, "PullQuery")) check_pull_window(*pull);
  read_query<api::ListQuery>(query, "ListQuery");
  read_query<api::MessageListQuery>(query, "MessageListQuery");
  read_query<api::FileContentQuery>(query, "FileContentQuery");
  read_query<api::EventsQuery>(query, "EventsQuery");
  return 0;
}
