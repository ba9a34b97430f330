#include "platform/NamedSemaphore.h"
#include "platform/SystemCall.h"

#include <cerrno>

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // sem_open() maps whatever file bears the name, and anyone may make one
    // in /dev/shm: posting another user's is no word to our crash reporter,
    // and posting one too short to hold a semaphore ends this process with
    // SIGBUS. So the file is opened and checked here, and mapped as sem_open()
    // would (a semaphore "/name" is the file "/dev/shm/sem.name").
    const std::size_t start = name.find_first_not_of('/');
    if (start == std::string::npos || name.find('/', start) != std::string::npos) {
        error = EINVAL;
        return OpenResult::Failed;
    }
    const std::string path = "/dev/shm/sem." + name.substr(start);
    const int fd =
        retryInterrupted([&] { return ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); });
    if (fd < 0) {
        error = errno;
        return error == ENOENT ? OpenResult::Missing : OpenResult::Failed;
    }
    struct stat status{};
    if (::fstat(fd, &status) != 0) {
        error = errno;
        ::close(fd);
        return OpenResult::Failed;
    }
    if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid() || status.st_size < off_t(sizeof(sem_t))) {
        error = S_ISREG(status.st_mode) && status.st_uid != ::geteuid() ? EPERM : EINVAL;
        ::close(fd);
        return OpenResult::Failed;
    }
    void *mapping = ::mmap(nullptr, sizeof(sem_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    error = mapping == MAP_FAILED ? errno : 0;
    ::close(fd);
    if (mapping == MAP_FAILED)
        return OpenResult::Failed;
    m_semaphore = mapping;
    m_mapped = true;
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
    if (retryInterrupted([&] { return ::sem_wait(static_cast<sem_t *>(m_semaphore)); }) != 0) {
        error = errno;
        return false;
    }
    return true;
}

void NamedSemaphore::close()
{
    if (m_semaphore && m_mapped)
        ::munmap(m_semaphore, sizeof(sem_t));
    else if (m_semaphore)
        ::sem_close(static_cast<sem_t *>(m_semaphore));
    m_semaphore = nullptr;
    m_mapped = false;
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
