// Test support (internal to the tests): a command line as main receives it, for the option
// parsers of the tools.
#ifndef TOLVANE_TESTS_ARGVECTOR_H
#define TOLVANE_TESTS_ARGVECTOR_H

#include <string>
#include <vector>

// strProgram and args as argc/argv (argv[Argc()] is nullptr). Owns the strings argv points
// into, so it is neither copied nor moved.
class ArgVector {
public:
    ArgVector(const std::string& strProgram, const std::vector<std::string>& args);
    ArgVector(const ArgVector&) = delete;
    ArgVector& operator=(const ArgVector&) = delete;
    int Argc() const { return static_cast<int>(m_vArgs.size()); }
    char** Argv() { return m_vArgv.data(); }
    // Every argument followed by a space, the program first: a trace of what was parsed.
    std::string Text() const;

private:
    std::vector<std::string> m_vArgs;
    std::vector<char*> m_vArgv;
};

#endif
