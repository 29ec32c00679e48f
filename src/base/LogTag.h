// Internal: the tag and line of a log call, for every layer of the library.
//
// A line's tag is the name of the function that writes it. Where that is the enclosing
// function's own name, the call takes it from here rather than typing it:
//
//     zu_log_err(TOLVANE_LOG_PREFIX "Bad parameters", TOLVANE_LOG_HERE);
//
// __func__ of a member function, constructor or extern "C" function is its bare name
// ("ProcessListen", not "CTolvaneHandle::ProcessListen"), which is the tag. Inside a lambda it
// is "operator()": a call there, or one in a helper that writes under its caller's tag, keeps
// the tag typed (or takes it as a parameter from a caller that passes TOLVANE_LOG_TAG).
#ifndef TOLVANE_BASE_LOGTAG_H
#define TOLVANE_BASE_LOGTAG_H

// The enclosing function's name as a tag, for a helper that logs under its caller's name.
#define TOLVANE_LOG_TAG __func__
// The tag and the source line, in the order TOLVANE_LOG_PREFIX ("[%s-%d]: ") takes them; also
// the (tag, line) pair of CLogLimiter::Admit.
#define TOLVANE_LOG_HERE TOLVANE_LOG_TAG, __LINE__

#endif
