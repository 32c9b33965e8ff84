#pragma once
#include <QString>

// Where the parameter set routines say what they do: the command line's
// streams (CliOutput), or the main window's terminal and boxes.
class ParamReport
{
public:
  virtual ~ParamReport() = default;
  // What the run was asked for (the differences); always shown.
  virtual void result(const QString& text) = 0;
  // What went well.
  virtual void summary(const QString& text) = 0;
  // Progress on the way.
  virtual void info(const QString& text) = 0;
  // A failure, with its reason; returns code.
  virtual int fail(const QString& reason, int code = 1) = 0;
  // While held, a failure is said only once released: what a run still
  // does after it (taking the line back) comes first.
  virtual void holdFailure() {}
  virtual void releaseFailure() {}
};
