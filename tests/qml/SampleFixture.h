#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

#include "support/SampleBackend.h"

class WindowFixture;

// scripts/run's sample behind a WindowFixture's backend double, with the
// launcher's environment set in this process (as scripts/run sets it) until
// the fixture goes away. Create it before the window starts: the sample's
// documents name the double's port, and the runtime reads the environment.
class SampleFixture
{
public:
    explicit SampleFixture(WindowFixture *window);
    ~SampleFixture();

    // Listens, generates the sample in a folder of its own and sets the
    // environment with the extra NAME=VALUE lines; false when any step failed.
    bool create(const QStringList &extraEnvironment = {});

    SampleBackend &backend() { return *m_sample; }
    // A path below the fixture's folder; the sample itself is "sample".
    QString filePath(const QString &relative) const { return m_directory.filePath(relative); }

private:
    WindowFixture *m_window;
    QTemporaryDir m_directory;
    std::unique_ptr<SampleBackend> m_sample;
    QList<QByteArray> m_variables;
};
