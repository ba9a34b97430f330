#include "platform/NamedSemaphore.h"

#include <cerrno>

#include <fcntl.h>
#include <semaphore.h>
#include <sys/stat.h>

namespace Platform {

NamedSemaphore::~NamedSemaphore()
{
    close();
}

bool NamedSemaphore::create(const std::string &name, int &error)
{
    error = 0;
    close();
    sem_t *semaphore = ::sem_open(name.c_str(), O_CREAT | O_EXCL, S_IRUSR | S_IWUSR, 0U);
    if (semaphore == SEM_FAILED) {
        error = errno;
        return false;
    }
    m_semaphore = semaphore;
    return true;
}

NamedSemaphore::OpenResult NamedSemaphore::open(const std::string &name, int &error)
{
    error = 0;
    close();
    sem_t *semaphore = ::sem_open(name.c_str(), 0);
    if (semaphore == SEM_FAILED) {
        error = errno;
        return error == ENOENT ? OpenResult::Missing : OpenResult::Failed;
    }
    m_semaphore = semaphore;
    return OpenResult::Opened;
}

bool NamedSemaphore::post(int &error)
{
    error = 0;
    if (!m_semaphore) {
        error = EBADF;
        return false;
    }
    if (::sem_post(static_cast<sem_t *>(m_semaphore)) != 0) {
        error = errno;
        return false;
    }
    return true;
}

bool NamedSemaphore::wait(int &error)
{
    error = 0;
    if (!m_semaphore) {
        error = EBADF;
        return false;
    }
    while (::sem_wait(static_cast<sem_t *>(m_semaphore)) != 0) {
        if (errno != EINTR) {
            error = errno;
            return false;
        }
    }
    return true;
}

void NamedSemaphore::close()
{
    if (m_semaphore)
        ::sem_close(static_cast<sem_t *>(m_semaphore));
    m_semaphore = nullptr;
}

bool NamedSemaphore::unlink(const std::string &name, int &error)
{
    error = 0;
    if (::sem_unlink(name.c_str()) != 0) {
        error = errno;
        return false;
    }
    return true;
}

} // namespace Platform
