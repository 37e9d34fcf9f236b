/*
 * Two nested records make up the body. Each describe() overload is selected by its json::tag
 * argument and binds the JSON names to the struct's members, all of them required.
 */
#pragma once
// The centre's error body: {"error":{"code":"...","message":"..."}}.

#include <string>

#include "json/api.hpp"

namespace kiv::sync {

struct ApiErrorDetail {
  std::string code;  // snake_case, such as "not_found"
  std::string message;
};

constexpr auto describe(json::tag<ApiErrorDetail>) {
  return json::record<ApiErrorDetail>("ApiErrorDetail", json::required("code", &ApiErrorDetail::code),
                                      json::required("message", &ApiErrorDetail::message));
}

// The outer object, whose only member is the detail.
struct ApiErrorBody {
  ApiErrorDetail error;
};

constexpr auto describe(json::tag<ApiErrorBody>) {
  return json::record<ApiErrorBody>("ApiErrorBody", json::required("error", &ApiErrorBody::error));
}

}  // namespace kiv::sync
