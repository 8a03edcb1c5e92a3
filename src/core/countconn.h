#pragma once

// "countconn.dat" in the application directory: the last SMTP connection id,
// 4 bytes in the machine's byte order, carried across restarts.

// The stored id; 0 when there is no file. A shorter file gives the bytes it
// holds as the low bytes of the id. A negative id or the largest one reads
// as 1.
int GetAntispamIdConnFromDisk();

// Stores the id (a negative id or the largest one becomes 1) by replacing the
// file whole; false, with the old file kept, when the save failed.
bool WriteAntispamIdConnToDisk(int id);
