#pragma once

#include <QList>
#include <QString>

#include "integrity/GameRepairPlan.h"

class RepairFileOperations;
class SignatureVerifier;

// One file of a helper repair transaction, in the plan's order. target and
// backup are relative to the installation root, as the file operations and
// the journal take them.
struct GameRepairEntry
{
    QString path;
    QString target;
    QString backup;
    bool hadOriginal = false;
};

// The helper's repair run on a checked plan: recovery of a journal that an
// interrupted run of either program left, then the staged files copied in as
// one journaled transaction. Every change to the installation goes through
// operations, so that a test can end the process at any one of them.

// How the run reaches the installation root that the plan names.
enum class InstallationAccess {
    // By its path, as the user's own copy and the launcher do.
    AsGiven,
    // The root copy's: walked to once from "/" without following a link,
    // every folder on the way root's alone (else 21 with "The game
    // installation folder may be changed by users other than root."),
    // created folder by folder when missing, and then held open.
    RootOnly,
};

// The whole run: 0, or 21 to 25 with the failure text in message.
int applyGameRepair(const QString &planPath, const SignatureVerifier &verifier, RepairFileOperations &operations,
                    QString &message, InstallationAccess access = InstallationAccess::AsGiven);

QString gameRepairJournalPath(const GameRepairPlan &plan);

// True when there was no journal, or it has been restored and removed.
bool recoverInterruptedGameRepair(const GameRepairPlan &plan, RepairFileOperations &operations, QString &message);

bool applyGameRepairTransaction(const GameRepairPlan &plan, RepairFileOperations &operations, QString &message);

bool writeGameRepairJournal(const GameRepairPlan &plan, const QList<GameRepairEntry> &entries,
                            RepairFileOperations &operations, QString &message);

// Undoes the entries, last first, through operations (whose root is set). False when some original could not be put
// back: it then lies only in the backup tree, and the journal must stay.
bool rollbackGameRepairEntries(const QList<GameRepairEntry> &entries, RepairFileOperations &operations);

// "result.json" next to the plan.
bool writeGameRepairResult(const QString &planPath, int code, const QString &message);
