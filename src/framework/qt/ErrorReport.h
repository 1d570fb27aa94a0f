#pragma once
// The standard report for errors that no handler caught: a modal message box with the error's
// text, after which the program goes on. Every event the framework delivers to the program runs
// through Dispatch.
#include <QString>
#include <exception>
#include <utility>

namespace fw {

void ReportUnhandledError(const std::exception& error);
void ReportUnhandledError();  // an error of no known type
// The text the report shows for an error.
QString UnhandledErrorText(const std::exception& error);

// Runs f; an exception that escapes it goes to the report. Returns whether f completed.
template <typename F>
bool Dispatch(F&& f) noexcept {
  try {
    std::forward<F>(f)();
    return true;
  } catch (const std::exception& e) {
    ReportUnhandledError(e);
  } catch (...) {
    ReportUnhandledError();
  }
  return false;
}

}  // namespace fw
