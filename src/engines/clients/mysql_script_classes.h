// The script classes VX_MySqlConn (a CBrevantMysqlConn) and
// VX_MySqlRecordSet (a CBrevantMysqlRecordSet), and the persistent type
// "VX_MySqlConn" through which scripts on several threads share one
// connection.
#pragma once

class Interpreter;

void RegisterScriptClassVX_MySqlConn(Interpreter* interp);
void RegisterScriptClassVX_MySqlRecordSet(Interpreter* interp);

// Makes both classes importable and the persistent type known; called once
// at start-up.
void AddMySqlScriptClasses();

// Loads and unloads the client library once, as one connection does.
void CheckMySqlClientLibrary();
