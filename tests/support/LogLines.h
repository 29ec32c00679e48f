// Test support (internal to the tests): the lines logged through our logger, as its capture
// (zulog_capture.h) recorded them. Every line of the library and of our services begins
// "[<tag>-<line>]: ", the tag naming the function and <line> its decimal source line; tests
// match the tag and the body and leave the line number out.
#ifndef TOLVANE_TESTS_LOGLINES_H
#define TOLVANE_TESTS_LOGLINES_H

#include <string>

// True when strLine is "[<tag>-<line>]: <body>"; *pTag and *pBody are then set (either may be
// NULL), else left as they were.
bool SplitLogLine(const std::string& strLine, std::string* pTag, std::string* pBody);

// Number of captured lines at nLevel that carry strTag and whose body is strBody exactly.
int CountLogLines(int nLevel, const std::string& strTag, const std::string& strBody);

#endif
