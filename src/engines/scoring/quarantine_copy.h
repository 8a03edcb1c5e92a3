// CQuarantineCopy: one message on its way into a quarantine folder. The text
// goes to a temporary file beside its final name, every write checked; only
// when the message is whole is it synced and renamed into place and its index
// record added, so a full disk or a client that goes away leaves no cut
// message under the final name. A copy that fails is told (CBayes) once.
//
// Made by CBayes::StartQuarantine; belongs to one thread.
#pragma once

#include <cstddef>
#include <string>

#include "base/savefile.h"

class CBayes;
class CDB_RAM;
class CStatitiche_Brevant;

class CQuarantineCopy {
public:
  // The folder (absolute, with its '/') and the record's key and value.
  struct Target {
    CDB_RAM* store;
    const char* counter;  // today's statistics
    std::string folder;
    std::string key;
    std::string value;
  };

  CQuarantineCopy(CBayes& bayes, Target target, CStatitiche_Brevant* stats);
  CQuarantineCopy(const CQuarantineCopy&) = delete;
  CQuarantineCopy& operator=(const CQuarantineCopy&) = delete;

  // False when the temporary file could not be made (told).
  bool IsOpen() const { return m_file.IsOpen(); }
  // More of the message; false once anything failed (told).
  bool Write(const char* bytes, size_t count);
  // The message is whole: into place and recorded. False when it could not
  // be written (told); the copy is done either way.
  bool Finish();

private:
  void TellFailure();

  CBayes& m_bayes;
  Target m_target;
  CStatitiche_Brevant* m_stats;
  CSaveFile m_file;
  bool m_told = false;
};
