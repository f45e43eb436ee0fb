#pragma once
#include <QString>
#include <exception>

// The text the user is shown for an exception that left an action, without any widget, so that the
// engine and the batch tool word faults as the windows do. Errors the data layer raises for users keep
// their own text; an out-of-memory and any other fault get a Portuguese text that says what to do, with
// the technical text kept for support.
namespace UiAction {

QString describe(std::exception_ptr error);

// The texts shown for faults that are not the data layer's own errors.
extern const char *const OutOfMemoryMessage;
extern const char *const InternalErrorMessage; // followed by the technical text

} // namespace UiAction
