// Stands in for pkexec in the helper's tests: runs the program it is given
// with the rest of the arguments, as the user it was started by, unless
// HALVERN_PKEXEC_DOUBLE says the user dismissed the prompt ("dismiss",
// exit 126) or was not authorised ("refuse", exit 127). Like pkexec it
// insists on an absolute program path and sets PKEXEC_UID to the calling
// user's id.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

int main(int argc, char *argv[])
{
    const char *mode = std::getenv("HALVERN_PKEXEC_DOUBLE");
    if (mode && std::strcmp(mode, "dismiss") == 0)
        return 126;
    if (mode && std::strcmp(mode, "refuse") == 0)
        return 127;
    if (argc < 2 || argv[1][0] != '/') {
        std::fprintf(stderr, "pkexec double: an absolute program path is required\n");
        return 127;
    }
    if (::setenv("PKEXEC_UID", std::to_string(::getuid()).c_str(), 1) != 0) {
        std::perror("pkexec double: setenv");
        return 127;
    }
    ::execv(argv[1], argv + 1);
    std::perror("pkexec double: exec");
    return 127;
}
