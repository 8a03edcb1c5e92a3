// The script classes BrevantServerConn and BrevantRecordSet of the
// administration client.
#pragma once

class Interpreter;

void RegisterScriptClassBrevantServerConn(Interpreter* interp);
void RegisterScriptClassBrevantRecordSet(Interpreter* interp);

// Makes both classes importable and lets the persistent-object registry make
// "BrevantServerConn" objects: called once at start-up, before any script
// is prepared; a further call changes nothing.
void AddAdminClientScriptClasses();
