#include "pg/error.hpp"

#include <exception>
#include <pqxx/except>
#include <string_view>
#include <utility>

namespace kiv::pg {

namespace {

// libpq's messages start with the severity, end in a newline and may go on with lines of detail
// and hints, which can quote row values: only the first line is kept.
std::string tidy(std::string_view text) {
  for (std::string_view prefix : {"ERROR:  ", "FATAL:  ", "PANIC:  "}) {
    if (text.starts_with(prefix)) {
      text.remove_prefix(prefix.size());
      break;
    }
  }
  text = text.substr(0, text.find('\n'));
  return std::string(text.substr(0, text.find_last_not_of(" \t\r") + 1));
}

}  // namespace

Error& Error::context(std::string outer) & {
  causes.insert(causes.begin(), std::move(message));
  message = std::move(outer);
  return *this;
}

Error&& Error::context(std::string outer) && {
  return std::move(context(std::move(outer)));
}

std::string Error::joined() const {
  std::string out = message;
  for (const auto& c : causes) {
    out += ": ";
    out += c;
  }
  return out;
}

Error current_exception_error() {
  try {
    throw;
  } catch (const pqxx::sql_error& e) {
    return Error{tidy(e.what()), e.sqlstate(), {}};
  } catch (const pqxx::deadlock_detected& e) {
    // libpqxx 6 keeps no SQLSTATE with its rollback errors; their class says which it was.
    return Error{tidy(e.what()), "40P01", {}};
  } catch (const pqxx::serialization_failure& e) {
    return Error{tidy(e.what()), "40001", {}};
  } catch (const pqxx::statement_completion_unknown& e) {
    return Error{tidy(e.what()), "40003", {}};
  } catch (const pqxx::transaction_rollback& e) {
    return Error{tidy(e.what()), "40000", {}};
  } catch (const std::exception& e) {
    return Error{tidy(e.what()), {}, {}};
  } catch (...) {
    return Error{"unknown database failure", {}, {}};
  }
}

}  // namespace kiv::pg
