#include "FatDriveMount.h"

#include "ReadOnlyMount.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <sys/mount.h>

using namespace Qt::StringLiterals;

namespace {

// Large enough for mkfs.fat to choose FAT32; sparse, so only what is
// written takes room.
constexpr qint64 imageBytes = 64 * 1024 * 1024;

} // namespace

FatDriveMount::FatDriveMount(Format format, const QString &image, const QString &target)
    : m_target(target)
{
    if (!ReadOnlyMount::isAvailable()) {
        m_error = u"no private mount namespace"_s;
        return;
    }
    QFile file(image);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(imageBytes)) {
        m_error = file.errorString();
        return;
    }
    file.close();
    QDir().mkpath(target);
    m_mounted = format == Format::ExFat ? mountExFat(image) : mountFat32(image);
}

FatDriveMount::~FatDriveMount()
{
    // The FUSE daemon ends with the mount, and with it the loop device.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_target).constData(), MNT_DETACH);
}

bool FatDriveMount::run(const QString &tool, const QStringList &arguments, QString *output)
{
    const QString program = QStandardPaths::findExecutable(tool, {u"/usr/sbin"_s, u"/sbin"_s, u"/usr/bin"_s});
    if (program.isEmpty()) {
        m_error = tool + u" not found"_s;
        return false;
    }
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        m_error = tool + u": "_s + QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
        return false;
    }
    if (output)
        *output = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    return true;
}

bool FatDriveMount::mountExFat(const QString &image)
{
    // exfat-fuse run by root mounts block devices only.
    QString device;
    if (!run(u"mkfs.exfat"_s, {image}) || !run(u"losetup"_s, {u"--find"_s, u"--show"_s, image}, &device))
        return false;
    const bool mounted = run(u"mount.exfat-fuse"_s, {device, m_target});
    // Detached while the mount holds it, the device goes once the mount is
    // gone, however the test ends.
    const QString mountError = m_error;
    run(u"losetup"_s, {u"--detach"_s, device});
    m_error = mountError;
    return mounted;
}

bool FatDriveMount::mountFat32(const QString &image)
{
    // fusefat writes only with "rw+", and returns once the drive is mounted.
    return run(u"mkfs.fat"_s, {u"-F"_s, u"32"_s, image}) && run(u"fusefat"_s, {u"-o"_s, u"rw+"_s, image, m_target});
}
