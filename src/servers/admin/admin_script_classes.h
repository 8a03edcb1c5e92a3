#pragma once

class Interpreter;

// The request and response of one administration command as the command
// scripts see them: "CAdminRequest" and "CAdminResponse". Both can also be
// made by a script (without a connection: such a response sends nothing).
void RegisterAdminRequestClasses(Interpreter* interp);
