// Feeds arbitrary bytes, as the launcher's INI file, to the settings reader:
// whatever the file holds, the launcher gets a version-4 installation id, a
// known channel per game, a known language and a clean absolute folder per
// game, and the next start reads back the same choices, no longer a first
// start (what it stored must stay).

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "FuzzCheck.h"
#include "core/LauncherSettings.h"
#include "core/LocalPath.h"
#include "core/TextPatterns.h"

using namespace Qt::StringLiterals;

namespace {

const QStringList gameIds = {u"varnoke-2006"_s, u"varnoke-current"_s};

// A folder of its own for the user's configuration, made before the first
// QSettings, and the application object the settings ask for their folder.
struct Environment
{
    QTemporaryDir configuration;
    QString iniPath;
    qint64 writes = 0;

    Environment()
    {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(configuration.path()));
        for (const char *name : {"HALVERN_LAUNCHER_DEVELOPMENT_MODE", "HALVERN_CLIENT_2006_PATH"})
            qunsetenv(name);
        iniPath = QSettings(QSettings::IniFormat, QSettings::UserScope, u"Halvern"_s, u"Tarnwick"_s).fileName();
        QDir().mkpath(QFileInfo(iniPath).absolutePath());
    }

    // QSettings keeps a parsed file between its objects and reads it again
    // only when its size or time changed: every input gets a time of its own.
    void write(const QByteArray &bytes)
    {
        QFile file(iniPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            std::abort();
        file.close();
        touch();
    }

    void touch()
    {
        QFile file(iniPath);
        ++writes;
        if (!file.open(QIODevice::ReadWrite)
            || !file.setFileTime(QDateTime::fromSecsSinceEpoch(1000000000 + writes), QFileDevice::FileModificationTime))
            std::abort();
    }
};

Environment &environment()
{
    static int argc = 1;
    static char name[] = "fuzz_launcher_settings_file";
    static char *argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    static Environment environment;
    return environment;
}

struct Reading
{
    QString installationId;
    QString language;
    QStringList channels;
    QStringList roots;
};

Reading read(const LauncherSettings &settings)
{
    Reading reading{settings.installationId(), settings.language(), {}, {}};
    for (const QString &gameId : gameIds) {
        reading.channels << settings.channelFor(gameId);
        reading.roots << settings.installationRootFor(gameId);
    }
    return reading;
}

void checkReading(const Reading &reading)
{
    check(isLowerCaseUuidV4(reading.installationId), "installation id");
    check(reading.language == "en"_L1 || reading.language == "fr"_L1, "language");
    for (const QString &channel : reading.channels)
        check(channel == "stable"_L1 || channel == "preview"_L1, "channel");
    for (const QString &root : reading.roots)
        check(LocalPath::isAbsolute(root) && root == QDir::cleanPath(root), "installation folder");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Environment &env = environment();
    env.write(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));

    Reading first;
    {
        LauncherSettings settings;
        first = read(settings);
    }
    checkReading(first);

    // The next start reads the file as it was left, not this process's copy.
    env.touch();
    LauncherSettings again;
    const Reading second = read(again);
    check(!again.firstLaunch(), "first start again");
    check(second.installationId == first.installationId, "installation id kept");
    check(second.language == first.language, "language kept");
    check(second.channels == first.channels, "channels kept");
    check(second.roots == first.roots, "installation folders kept");
    return 0;
}
