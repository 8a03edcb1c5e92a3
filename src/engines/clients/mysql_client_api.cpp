/*
 * Fills CMysqlClientApi's entry points by looking up each client library function in a loaded
 * COpenLib by its published name. BindOne casts the returned address to the entry's own function
 * type.
 */
#include "engines/clients/mysql_client_api.h"

#include "base/openlib.h"

namespace {

// Assigns a looked-up address to an entry point of any function type.
template <class Fn>
void BindOne(COpenLib& library, const char* name, Fn& entry) {
  entry = reinterpret_cast<Fn>(library.LoadFunction(name));
}

}  // namespace

// Each call rebinds every entry and overwrites any earlier binding. Only error_number differs in
// name from its library function (mysql_errno).
void CMysqlClientApi::Bind(COpenLib& library) {
  BindOne(library, "mysql_init", init);
  BindOne(library, "mysql_close", close);
  BindOne(library, "mysql_real_connect", real_connect);
  BindOne(library, "mysql_query", query);
  BindOne(library, "mysql_store_result", store_result);
  BindOne(library, "mysql_num_rows", num_rows);
  BindOne(library, "mysql_num_fields", num_fields);
  BindOne(library, "mysql_fetch_row", fetch_row);
  BindOne(library, "mysql_free_result", free_result);
  BindOne(library, "mysql_fetch_fields", fetch_fields);
  BindOne(library, "mysql_fetch_field_direct", fetch_field_direct);
  BindOne(library, "mysql_select_db", select_db);
  BindOne(library, "mysql_error", error);
  BindOne(library, "mysql_real_escape_string", real_escape_string);
  BindOne(library, "mysql_server_end", server_end);
  BindOne(library, "mysql_options", options);
  BindOne(library, "mysql_errno", error_number);
}
