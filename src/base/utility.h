#pragma once

// Free helpers used throughout the daemon: the application directory, files,
// the millisecond tick counter, dates, field and tag extraction, and the hex
// cipher of the administration protocol. Every function may be called from
// any thread.

#include "base/str.h"

// The application directory. GetAppPath returns null until one is set; the
// text it returns stays valid for the life of the process, even when a reload
// sets another directory.
void SetAppPath(const char* path);
const char* GetAppPath();
// res = application directory + "/" + filename (at most 4095 characters);
// without an application directory the working directory becomes it first.
// Returns res's storage.
char* MakeAppPath(String& res, const char* filename);

void MySleep(unsigned int mimiliseconds);
bool FileExists(const char* sFileName);
// Size in bytes (at most INT_MAX); 0 for a null name or an unreadable status.
int FileSize(const char* filename);
bool MyDelete(const char* filename);
// The text behind the last backslash, or "Error" when there is none.
const char* FileName(const char* strFile);

// Milliseconds of a monotonic clock; the first call returns 1000 to 1999.
// Never falls back or wraps; compare readings by difference.
long GetMyTickCount();
long GetTimeNow();
// Local date "YYYY-MM-DD" (11 bytes) and time "HH:MM:SS" (9 bytes) of ttime,
// 0 meaning now; "" for a null res.
const char* GetDateToLongTime(char* res, long ttime);
const char* GetTimeToLongTime(char* res, long ttime);
// "Fri, 02 Jan 1970 00:00:00 GMT" form of ttime (0 or less: now), English
// names whatever the locale, at most 128 bytes; "" for a null res.
const char* MakeDataGMT(char* res, long ttime);

// Field iSubString (from 0) of the text split at chSep. False, with rString
// empty, for a null text or an absent or empty field.
bool SubString(String& rString, const char* lpszFullString, int iSubString, char chSep);
// Value of up to four leading hex digits, 0 to 65535 (see the .cpp for what
// counts as a digit).
int HextoInt(const char* hexStg);
// The text between the first tagA and the first tagC of buffer (empty when
// either is missing); lenmax > 0 cuts it and decodes "&gt;" and "&lt;". The
// result lives in a buffer of the calling thread until its next call.
const char* RAGetTagXML(String* buffer, const char* tagA, const char* tagC, int lenmax);

// The repeating-key XOR of the administration protocol, with hex text. The key
// cycle is the key's bytes followed by its terminating zero. EnHexCrypt writes
// 2 x len hex characters, DeHexCrypt one byte per hex pair; neither adds a
// NUL. Both return 0 for a null output and 1 otherwise (writing nothing for a
// null input or a null or empty key).
int EnHexCrypt(const unsigned char* dati, char* cryptbuffer, int len, const char* key);
int DeHexCrypt(const char* dati, char* decryptbuffer, const char* key);
// The same into a String; the empty text for a null or empty key.
const char* GetStrigEnCrypt(String& str, const char* dati, const char* key);
const char* GetStrigDeCrypt(String& str, const char* dati, const char* key);

// Case-insensitive (A-Z only) order of two names: -1, 0 or 1. The compare
// function of sorted name arrays.
int CompareByNameNoCase(String* element1, String* element2);
void MsgBox(const char* text);
const char* GetBrevantVersion();
