#include "FatDriveMount.h"

#include "DiskImage.h"

#include <QFile>

#include <sys/mount.h>

using namespace Qt::StringLiterals;

FatDriveMount::FatDriveMount(Format format, const QString &image, const QString &target)
    : m_target(target)
{
    if (!DiskImage::prepare(image, target, m_error))
        return;
    m_mounted = format == Format::ExFat ? mountExFat(image) : mountFat32(image);
}

FatDriveMount::~FatDriveMount()
{
    // The FUSE daemon ends with the mount, and with it the loop device.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_target).constData(), MNT_DETACH);
}

bool FatDriveMount::mountExFat(const QString &image)
{
    // exfat-fuse run by root mounts block devices only.
    QString device;
    if (!DiskImage::runTool(u"mkfs.exfat"_s, {image}, m_error)
        || !DiskImage::runTool(u"losetup"_s, {u"--find"_s, u"--show"_s, image}, m_error, &device))
        return false;
    const bool mounted = DiskImage::runTool(u"mount.exfat-fuse"_s, {device, m_target}, m_error);
    // Detached while the mount holds it, the device goes once the mount is
    // gone, however the test ends.
    QString detachError;
    DiskImage::runTool(u"losetup"_s, {u"--detach"_s, device}, detachError);
    return mounted;
}

bool FatDriveMount::mountFat32(const QString &image)
{
    // fusefat writes only with "rw+", and returns once the drive is mounted.
    return DiskImage::runTool(u"mkfs.fat"_s, {u"-F"_s, u"32"_s, image}, m_error)
        && DiskImage::runTool(u"fusefat"_s, {u"-o"_s, u"rw+"_s, image, m_target}, m_error);
}
