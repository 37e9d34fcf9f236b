/*
 * Supplies a link whose client() fails for any address, so its callers take their error path; the
 * prefix check is case-sensitive and only decides which error they get.
 */
#include "local/centre_link.hpp"

namespace kiv::local {

namespace {

class UnavailableCentre final : public CentreLink {
 public:
  core::Result<std::shared_ptr<CentreClient>> client(std::string_view server) const override {
    if (!server.starts_with("http://") && !server.starts_with("https://")) {
      return core::fail(core::Error("server URL must start with http:// or https://"));
    }
    return core::fail(core::Error("this build has no centre client").context("could not build the HTTP client"));
  }
};

}  // namespace

std::shared_ptr<const CentreLink> unavailable_centre() {
  // Made on the first call and shared afterwards; it holds no state.
  static const auto link = std::make_shared<const UnavailableCentre>();
  return link;
}

}  // namespace kiv::local
