#pragma once
// The member path of the value being read: names joined by ".", positions as "[i]".

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::json {

class Path {
 public:
  void push_key(std::string_view static_key) { segments_.push_back({static_key, {}, 0, false}); }
  void push_owned_key(std::string_view key) { segments_.push_back({{}, std::string(key), 0, false}); }
  void push_index(std::size_t i) { segments_.push_back({{}, {}, i, true}); }
  void pop() { segments_.pop_back(); }
  bool empty() const { return segments_.empty(); }
  std::string to_string() const;

 private:
  struct Segment {
    std::string_view key;  // known member names point at static text
    std::string owned;     // unknown member names are copied
    std::size_t index;
    bool is_index;
  };
  std::vector<Segment> segments_;
};

}  // namespace kiv::json
