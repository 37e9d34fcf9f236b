#pragma once
// Declarations of the libpqxx types that the pg headers name, without the library's headers.
// Sources that use these types include <pqxx/pqxx> themselves.

#include <pqxx/types.hxx>

namespace pqxx {
class connect_direct;
template <typename CONNECTPOLICY>
class basic_connection_base;
using connection = basic_connection_base<connect_direct>;
}  // namespace pqxx
