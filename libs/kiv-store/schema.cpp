#include "kiv-store/schema.hpp"

#include <string>
#include <string_view>

namespace kiv::store {

namespace detail {
// Without extern, a const at namespace scope would be local to this file and not link to its
// definition elsewhere.
extern const std::string_view migration_0001_init;
extern const std::string_view migration_0002_memory;
}  // namespace detail

std::span<const pg::Migration> centre_migrations() {
  // Built on the first call and kept until the program ends, so the returned span stays valid.
  static const std::vector<pg::Migration> list{
      // The earlier checksums are of the texts first released, whose comments numbered plans.
      {1,
       "init",
       std::string(detail::migration_0001_init),
       {"d9fa7244822388833ee8235da7827b5eca1c7c79f5c5b31c8e49dbb199b03f22146b8520fe966a1b0a7c7340510a3090"}},
      {2,
       "memory",
       std::string(detail::migration_0002_memory),
       {"6f71eb8332f7ea56d5a52cb9c70f6078f74bc2353e4653118c96221b3ff46c35ee26bd525b7daef95a8211f6f981c171"}},
  };
  return list;
}

}  // namespace kiv::store
