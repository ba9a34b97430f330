/*
 * Runs the sample behind a window fixture's backend double, with environment variables that last
 * as long as the fixture.
 */
#include "SampleFixture.h"

#include <QLocale>

#include "WindowFixture.h"

using namespace Qt::StringLiterals;

SampleFixture::SampleFixture(WindowFixture *window)
    : m_window(window)
{
}

SampleFixture::~SampleFixture()
{
    for (const QByteArray &name : std::as_const(m_variables))
        qunsetenv(name.constData());
    // The sample speaks the system's language; tests pick one.
    QLocale::setDefault(QLocale::system());
}

bool SampleFixture::create(const QStringList &extraEnvironment)
{
    // A double that already listens keeps its port.
    if (!m_directory.isValid() || (m_window->backend().port() == 0 && !m_window->backend().listen()))
        return false;
    m_sample = std::make_unique<SampleBackend>(&m_window->backend());
    QString error;
    if (!m_sample->create(m_directory.filePath(u"sample"_s), QStringLiteral(HALVERN_DOUBLES_DIR), error)) {
        qWarning("%s", qPrintable(error));
        return false;
    }
    // The names are kept so the destructor can unset them; earlier values do not come back.
    m_variables = m_sample->applyLauncherEnvironment(extraEnvironment);
    return true;
}
