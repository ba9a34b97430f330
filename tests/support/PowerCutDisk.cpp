#include "PowerCutDisk.h"

#include "DiskImage.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/types.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// From the ext4 sources; not in the installed kernel headers.
#define HALVERN_EXT4_IOC_SHUTDOWN _IOR('X', 125, __u32)
constexpr __u32 shutdownWithoutLogFlush = 2; // EXT4_GOING_FLAGS_NOLOGFLUSH

} // namespace

PowerCutDisk::PowerCutDisk(const QString &image, const QString &target)
    : m_image(image)
    , m_target(target)
{
    if (!DiskImage::prepare(image, target, m_error))
        return;
    if (DiskImage::runTool(u"mkfs.ext4"_s, {u"-q"_s, u"-F"_s, image}, m_error))
        mount();
}

PowerCutDisk::~PowerCutDisk()
{
    if (m_mounted)
        ::umount2(QFile::encodeName(m_target).constData(), MNT_DETACH);
}

bool PowerCutDisk::mount()
{
    // The loop device goes with the last unmount.
    m_mounted = DiskImage::runTool(
        u"mount"_s, {u"-t"_s, u"ext4"_s, u"-o"_s, u"loop,commit=86400"_s, m_image, m_target}, m_error);
    return m_mounted;
}

bool PowerCutDisk::sync()
{
    const int fd = ::open(QFile::encodeName(m_target).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = m_mounted && fd >= 0 && ::syncfs(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    return synced;
}

bool PowerCutDisk::cutPower()
{
    if (!m_mounted)
        return false;
    const int fd = ::open(QFile::encodeName(m_target).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    __u32 flags = shutdownWithoutLogFlush;
    const bool stopped = fd >= 0 && ::ioctl(fd, HALVERN_EXT4_IOC_SHUTDOWN, &flags) == 0;
    if (!stopped)
        m_error = QString::fromLocal8Bit(std::strerror(errno));
    if (fd >= 0)
        ::close(fd);
    if (!stopped)
        return false;
    // A program started from the disk (the updated launcher) may still be
    // on its way out. A lazy unmount would keep the stopped file system
    // alive, and the next mount of the image would find it again instead of
    // reading the disk.
    const QDeadlineTimer deadline(120000);
    while (::umount2(QFile::encodeName(m_target).constData(), 0) != 0) {
        if (errno != EBUSY || deadline.hasExpired()) {
            m_error = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        QThread::msleep(10);
    }
    m_mounted = false;
    return mount();
}
