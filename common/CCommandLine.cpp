#include "CCommandLine.h"

#include <getopt.h>

void CCommandLine::Rewind()
{
    // 0, not 1: glibc then also forgets its place inside the last argument it read, which
    // belongs to the previous argument vector (perhaps freed by now).
    optind = 0;
    opterr = 0;
}

int CCommandLine::Fail(std::string* pError, const std::string& strReason)
{
    if (pError != nullptr) *pError = strReason;
    return -1;
}

int CCommandLine::OptionError(int nOption, char** argv, std::string* pError)
{
    const std::string strArgument = argv[optind - 1];
    if (nOption == ':') return Fail(pError, "option needs a value: " + strArgument);
    return Fail(pError, "unknown option: " + strArgument);
}

int CCommandLine::UnexpectedArgument(char** argv, int nIndex, std::string* pError)
{
    return Fail(pError, std::string("unexpected argument: ") + argv[nIndex]);
}
