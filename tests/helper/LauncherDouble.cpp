// Stands in for the updated launcher: started as "Tarnwick --update-ack
// <path>", it does what HALVERN_LAUNCHER_DOUBLE says: "ack" (the default)
// writes the file and ends, "exit" ends without
// writing it, "late" writes it only after 16 s. It also records the
// arguments it got in "<ack>.args".
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace {

bool writeText(const char *path, const char *text)
{
    std::FILE *file = std::fopen(path, "w");
    if (!file)
        return false;
    std::fputs(text, file);
    return std::fclose(file) == 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3 || std::strcmp(argv[1], "--update-ack") != 0)
        return 2;
    const char *ack = argv[2];
    char record[4096];
    std::snprintf(record, sizeof record, "%s.args", ack);
    char arguments[4096];
    std::snprintf(arguments, sizeof arguments, "%s %s\n", argv[1], argv[2]);
    writeText(record, arguments);

    const char *mode = std::getenv("HALVERN_LAUNCHER_DOUBLE");
    if (mode && std::strcmp(mode, "exit") == 0)
        return 0;
    if (mode && std::strcmp(mode, "late") == 0) {
        ::sleep(16);
        writeText(ack, "started");
        ::pause();
        return 0;
    }
    writeText(ack, "started");
    return 0;
}
