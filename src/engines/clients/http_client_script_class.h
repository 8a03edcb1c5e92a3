// The script class VX_HttpClient: a CBrevantHTTPClient of the script's own.
#pragma once

class Interpreter;

void RegisterScriptClassVX_HttpClient(Interpreter* interp);

// Makes the class importable; called once at start-up.
void AddHttpClientScriptClass();
