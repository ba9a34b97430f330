#pragma once

// The helper's process exit code. The launcher reads it after a repair; after
// an update nobody does.
enum class HelperExitCode : int {
    Success = 0,
    NoMode = 2,
    InvalidUpdateArguments = 3,
    ElevatedUpdateNotStarted = 4,
    ParentWaitFailed = 5,
    UpdateFailed = 6,
    RepairPlanMissing = 20,
    RepairPlanInvalid = 21,
    ManifestRejected = 22,
    StagedFilesInvalid = 23,
    JournalRecoveryFailed = 24,
    RepairTransactionFailed = 25,
    ElevationDeclined = 26,
};

constexpr int exitCodeValue(HelperExitCode code)
{
    return static_cast<int>(code);
}
