// The entry points of the MySQL client library that the connection classes
// call. The daemon is built without the library and its headers: the calls
// are declared here with opaque handles (a connection handle, a result set,
// a column description) and bound by name when the library is loaded.
#pragma once

class COpenLib;

struct CMysqlClientApi {
  using InitFn = void* (*)(void* handle);
  using CloseFn = void (*)(void* handle);
  using RealConnectFn = void* (*)(void* handle, const char* host, const char* user, const char* password,
                                  const char* db, unsigned int port, const char* socket_name, unsigned long flags);
  using QueryFn = int (*)(void* handle, const char* statement);
  using StoreResultFn = void* (*)(void* handle);
  using NumRowsFn = unsigned long long (*)(void* result);
  using NumFieldsFn = unsigned int (*)(void* result);
  using FetchRowFn = char** (*)(void* result);
  using FreeResultFn = void (*)(void* result);
  using FetchFieldsFn = void* (*)(void* result);
  // The column description starts with a pointer to the column name.
  using FetchFieldDirectFn = void* (*)(void* result, unsigned int column);
  using SelectDbFn = int (*)(void* handle, const char* db);
  using ErrorFn = const char* (*)(void* handle);
  using RealEscapeStringFn = unsigned long (*)(void* handle, char* to, const char* from, unsigned long length);
  // option is a number of the published API's option list; for the time-outs
  // value points to an unsigned int of seconds.
  using OptionsFn = int (*)(void* handle, int option, const void* value);
  // The number of the last error (0 without one).
  using ErrnoFn = unsigned int (*)(void* handle);
  // Frees the library's process-wide state, which a later load builds anew.
  using ServerEndFn = void (*)();

  InitFn init = nullptr;
  CloseFn close = nullptr;
  RealConnectFn real_connect = nullptr;
  QueryFn query = nullptr;
  StoreResultFn store_result = nullptr;
  NumRowsFn num_rows = nullptr;
  NumFieldsFn num_fields = nullptr;
  FetchRowFn fetch_row = nullptr;
  FreeResultFn free_result = nullptr;
  FetchFieldsFn fetch_fields = nullptr;
  FetchFieldDirectFn fetch_field_direct = nullptr;
  SelectDbFn select_db = nullptr;
  ErrorFn error = nullptr;
  RealEscapeStringFn real_escape_string = nullptr;
  ServerEndFn server_end = nullptr;
  OptionsFn options = nullptr;
  ErrnoFn error_number = nullptr;

  // The options' numbers and the client errors of a lost connection.
  static constexpr int kOptConnectTimeout = 0;
  static constexpr int kOptReadTimeout = 11;
  static constexpr int kOptWriteTimeout = 12;
  static constexpr unsigned int kServerGoneError = 2006;
  static constexpr unsigned int kServerLost = 2013;

  // Looks every name up in library; a name it lacks leaves its entry null.
  void Bind(COpenLib& library);
  // Forgets every entry point (before the library is unloaded).
  void Clear() { *this = CMysqlClientApi(); }
};
