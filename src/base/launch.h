#pragma once

#include "base/listenbrevant.h"
#include "base/mythread.h"

class CSender;

// The abstract connection worker: a thread that a server starts, stops and
// feeds with accepted connections.
class CLaunch : public CMyThread {
public:
  CLaunch() = default;
  // Workers are deleted through CLaunch pointers.
  virtual ~CLaunch() = default;

  // The worker's thread body.
  virtual void Run() = 0;
  virtual void Stop() = 0;
  virtual void Start() = 0;
  // Hands the worker one accepted connection and the send queue that will
  // carry its output.
  virtual void Add(CSender* sender, CListenBrevant::conn* conn) = 0;
};
