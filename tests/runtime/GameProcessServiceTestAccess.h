/*
 * Looks into a GameProcessService without changing what it holds: output still waiting in its
 * QProcess objects is counted per channel, not read. Text the service has already taken over is
 * counted apart from that.
 */
#pragma once

#include <QProcess>

#include "runtime/GameProcessService.h"

// What the service buffers of the game-side programs' output.
class GameProcessServiceTestAccess
{
public:
    static qint64 buffered(QProcess &process, QProcess::ProcessChannel channel)
    {
        // bytesAvailable() counts the current read channel only, so the channel is switched for
        // the count and put back; left switched, the service's next plain read would take from the
        // wrong stream.
        const QProcess::ProcessChannel previous = process.readChannel();
        process.setReadChannel(channel);
        const qint64 bytes = process.bytesAvailable();
        process.setReadChannel(previous);
        return bytes;
    }

    static qint64 bootstrapperErrorBuffered(GameProcessService &service)
    {
        return buffered(service.bootstrapProcess, QProcess::StandardError);
    }
    static qint64 crashReporterOutputBuffered(GameProcessService &service)
    {
        return buffered(service.crashReporterProcess, QProcess::StandardOutput);
    }
    static qint64 crashReporterErrorBuffered(GameProcessService &service)
    {
        return buffered(service.crashReporterProcess, QProcess::StandardError);
    }
    static qint64 keptBootstrapperError(const GameProcessService &service) { return service.bootstrapError.size(); }
    static bool crashReporterRunning(const GameProcessService &service)
    {
        // A process that is still starting counts as running too.
        return service.crashReporterProcess.state() != QProcess::NotRunning;
    }
    // Whether the process table is still looked through for the game's tree.
    static bool sweeping(const GameProcessService &service) { return service.reapTimer.isActive(); }
};
