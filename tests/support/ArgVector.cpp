// Test support (internal to the tests): a command line as main receives it.
#include "ArgVector.h"

ArgVector::ArgVector(const std::string& strProgram, const std::vector<std::string>& args)
{
    m_vArgs.push_back(strProgram);
    m_vArgs.insert(m_vArgs.end(), args.begin(), args.end());
    for (std::string& str : m_vArgs) m_vArgv.push_back(&str[0]);
    m_vArgv.push_back(nullptr);
}

std::string ArgVector::Text() const
{
    std::string strText;
    for (const std::string& str : m_vArgs) strText += str + " ";
    return strText;
}
