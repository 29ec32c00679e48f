// Internal to tolvaned and the tools (never part of the library): what their getopt_long loops
// share, so that every program starts its parse alike and words a usage error alike.
// Not thread-safe: getopt_long keeps its state in globals (optind, opterr).
#ifndef TOLVANE_TOOLS_CCOMMANDLINE_H
#define TOLVANE_TOOLS_CCOMMANDLINE_H

#include <string>

class CCommandLine {
public:
    // Makes the next getopt_long start again at argv[1] and print nothing: a Parse may run more
    // than once in one process (the tests do), and the callers word their own errors.
    static void Rewind();
    // -1, after strReason is written to *pError when pError is not NULL.
    static int Fail(std::string* pError, const std::string& strReason);
    // -1 with the reason for an option getopt_long did not take, from an optstring that begins
    // with ':': nOption ':' is "option needs a value: ", anything else "unknown option: ",
    // followed by argv[optind - 1]. REQUIRES: called before getopt_long runs again.
    static int OptionError(int nOption, char** argv, std::string* pError);
    // -1 with "unexpected argument: <argv[nIndex]>".
    static int UnexpectedArgument(char** argv, int nIndex, std::string* pError);
};

#endif
