#pragma once

#include <string>

// A POSIX named semaphore, the cross-process event between the launcher and
// the crash reporter: the reporter creates it (readable and writable by its
// user only) and waits on it, the launcher opens the existing one and posts
// it once. Names start with '/' and hold no other '/'.
namespace Platform {

class NamedSemaphore
{
public:
    enum class OpenResult { Opened, Missing, Failed };

    NamedSemaphore() = default;
    ~NamedSemaphore();
    NamedSemaphore(const NamedSemaphore &) = delete;
    NamedSemaphore &operator=(const NamedSemaphore &) = delete;

    // Creates a new semaphore with the count 0; fails when the name exists.
    bool create(const std::string &name, int &error);
    // Opens an existing semaphore of this user; never creates one. A file
    // of another user under the name, or one too short for a semaphore, is
    // Failed.
    OpenResult open(const std::string &name, int &error);

    bool post(int &error);
    // Blocks until posted (retrying after signals).
    bool wait(int &error);
    void close();

    static bool unlink(const std::string &name, int &error);

private:
    void *m_semaphore = nullptr;
    // Mapped by open() itself rather than by sem_open().
    bool m_mapped = false;
};

} // namespace Platform
