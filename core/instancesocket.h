#pragma once

#include <QByteArray>
#include <QString>

// Where this user's copies meet: a folder that no other user can make or take.
// It depends on the user alone (the user id and the home folder the user
// database gives), never on the environment, so that a start from cron, su,
// env -i or a service finds the copy that a desktop start runs:
// <home>/.cache/borvane-gw/<host name> (a home shared between computers holds
// one for each), or /run/user/<uid>/borvane-gw for a user without a home of
// their own. /run/user/<uid> is not the first choice: it comes and goes with
// the user's sessions, and a copy that outlives them would not be found.
struct MeetingPlace {
    QByteArray folder; // made and checked; empty when none serves
    // Which folder fails and what is wrong with it, as one line; empty when the folder serves.
    QString problem;
};
MeetingPlace meetingPlace();

// Makes the folder with mode 0700 when it is missing. Empty when it is this
// user's own, a real folder (no link) and closed to group and others; else
// what is wrong with it ("is open to other users (mode 0755)").
QString privateFolderProblem(const QByteArray &path);

// Where the running instance of a program file listens: a socket named after a
// hash of the instance key (the program's canonical full path, compared exactly)
// in the meeting place. Empty when the meeting place fails its check.
QString instanceSocketPath(const QString &instanceKey,
                           const QByteArray &meetingFolder = meetingPlace().folder);

// True when the process at the other end of the connected local socket runs as this user.
bool peerIsThisUser(qintptr socketDescriptor);
// The process at the other end of the connected local socket; 0 when unknown.
qint64 peerProcess(qintptr socketDescriptor);
