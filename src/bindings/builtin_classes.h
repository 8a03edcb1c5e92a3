#pragma once

class Interpreter;

// The script classes of the base library and of this library, each
// registered under its script class name with its methods in table order.
void RegisterHashArray(Interpreter* interp);
void RegisterCDBRam(Interpreter* interp);
void RegisterXMLChild(Interpreter* interp);
void RegisterXMLParse(Interpreter* interp);
void RegisterNetInfo(Interpreter* interp);
void RegisterBuffer(Interpreter* interp);
void RegisterFileSystem(Interpreter* interp);
void RegisterFile(Interpreter* interp);
void RegisterMemoryFile(Interpreter* interp);
void RegisterFileCfg(Interpreter* interp);
void RegisterFlag(Interpreter* interp);
