#pragma once
// What the POSIX file layer's parts share: the plain file calls, the walk to a file's
// folder, the in-place conversion in its steps, and the copying of what a file has
// besides its content.
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/platform.h"

// A file time as one count of nanoseconds.
inline int64_t TimeOf(const struct timespec& time) { return time.tv_sec * 1000000000LL + time.tv_nsec; }

// Makes a failure pending; an error number of 0 still counts as a failure. With a
// reason, that is what the user is told; without one, the system's text for the error.
void SetIoError(int error);
void SetIoError(int error, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Makes a refusal pending, its reason given as for SetIoError.
void RefuseWith(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes all count bytes, in one request where the system takes them all; false, with
// the error pending, when a request fails or makes no progress.
bool WriteAll(int handle, const void* block, size_t count);
// A user's name for messages, or their number where /etc/passwd does not know them.
std::string UserName(uid_t user);

// Where a path leads: the folder that holds the file, opened once (O_PATH), and the
// file's name there, as the walk found it (not followed), with who may change the links
// on the way.
struct Route {
    int folder = -1;
    char name[NAME_MAX + 1] = {};
    struct stat file {};
    std::string firstLink;        // the first link met, as the path spelled it; empty for none
    std::vector<uid_t> changers;  // the users who may change a link on the way
    bool openToOthers = false;    // or a folder on its way that a group or everyone may write
};
// Walks path one name at a time to the file it leads to, following links as the system
// would, but never through a folder that became a link since it was looked at. With
// judge, notes who may change each link met. Without followLast, the walk stops at the
// last name, whatever it is or whether it is there, and leaves route.file empty. False,
// with the error pending, on failure.
bool WalkTo(const char* path, bool judge, Route& route, bool followLast = true);
// Nothing when no link on the route can be changed by anyone but root, the caller and
// the file's owner; otherwise why the route is not taken.
std::string UntrustedLink(const Route& route, uid_t fileOwner);
void CloseRoute(Route& route);

// The name the backup of a file named name takes while the file is rewritten, made
// shorter where name is too long to take the suffix; and whether a name is such a name.
void BackupNameOf(const char* name, char (&backup)[NAME_MAX + 1]);
bool IsBackupName(const char* name);
// False, with the run refused and why, when the route's file (open as handle) is itself a
// backup or a backup of an interrupted rewrite lies beside it.
bool NoBackupInTheWay(const Route& route, int handle, const struct stat& status);

// The input opened for a run that may be in place (the guarded open of OpenExisting).
void OpenInputGuarded(ByteFile& file);
// For an input opened by its path (handle): refused, with the error pending, when it is
// a backup or has one beside it.
void CheckInputHasNoBackup(const char* path, int handle, const struct stat& opened);

// The in-place conversion's state, shared by its steps: the file that was read and its
// content; the file's folder and name; the file itself, open for reading, to compare and
// to carry what it has to the new file.
extern FileIdentity Input;
extern const unsigned char* OldContent;
extern size_t OldLength;
extern Route Target;
extern int OriginalHandle;
extern struct stat OriginalStatus;

void HoldSignals(sigset_t* previous);
void RestoreSignals(const sigset_t* previous);
// The very file that was read, and nobody has written it or changed anything of it since.
bool SameFileAsRead(const struct stat& status);
bool UnchangedSinceRead(const struct stat& status);
// 0 when the open file is the very file that was read, unchanged; otherwise the error
// number to report, with its reason pending. Fills status.
int CheckUnchanged(int handle, struct stat& status);
// Opens the file by its name in the folder, without following a link put there or
// waiting, and makes sure it is the very file that was read, unchanged; fills status.
// -1, with the error pending, if not.
int OpenTarget(int flags, struct stat& status);
// Flushes the folder's names to disk; false, with the error pending, on failure.
bool FlushFolder();

// New files beside the old one (newfile.cpp). TempName is the temporary name of the new
// file while it has one; the signal handler reads it, so it changes only while signals
// are held.
extern char TempName[NAME_MAX + 1];
extern const char TempPrefix[];
// A new, empty file in the folder, for the caller alone, without a name where the file
// system allows. -1, with the error pending, when the folder refuses it.
int NewFile();
void RemoveTempName();
// Gives the file from NewFile a new name beginning with prefix, in name, replacing
// nothing. Called with signals held. False, with the error pending, on failure.
bool NameNewFile(int handle, const char* prefix, char (&name)[NAME_MAX + 1]);
// Gives the file from NewFile the name given, replacing nothing. Called with signals held.
bool NameNewFileExactly(int handle, const char* name);
// Whether a rename's error number says that the file system has no such kind of rename.
bool NoSuchRename(int error);
// Where the manual page tells what to do with a backup.
extern const char SeeAfterACrash[];

// The replacement (replace.cpp): the new file while it is written, and what it was when
// it was flushed.
extern int ReplacementHandle;
void FinishReplacement();

// The rewrite (rewrite.cpp).
extern int RewriteHandle;
void StartRewrite(ByteFile& file);
void FinishRewrite();
// Puts the old content back after a failed rewrite; with report, the pending failure's
// reason then says how that went.
void UndoRewrite(bool report);
void ReleaseRewriteSignals();

// Gives the new file (to) what the old one (from) has besides its content. 0 when the
// new file now has all of it that its file system can hold; EPERM or EACCES when the
// caller may not give it something; another error number when a call failed.
int CarryMetadata(int from, int to);
// Whether two files have the same inode flags and extended attributes, access control
// lists among them, as far as their file system keeps them.
bool SameFlagsAndAttributes(int one, int other);
// Lets read the backup (handle) those who may read the file (status, handle from), as
// far as the caller can say so, and nobody else but the backup's owner. A step that
// fails leaves the backup to fewer readers, never to more.
void GiveBackupReaders(int from, const struct stat& status, int handle);

// Whether the owner of a file named like a backup of the file (status, handle) could
// have made it in a conversion of the file, as far as the file's permissions tell.
bool CouldHaveMadeBackup(int handle, const struct stat& status, const struct stat& backup);

// Finishes an in-place conversion: the replacement put in the file's place, or the
// rewritten file made safe and its backup removed.
void CloseInPlace(ByteFile& file);
// Undoes an unfinished in-place conversion, so that the file keeps its old content.
void DiscardReplacement();

// Whether another program has the file open for writing, as far as the system tells its
// owner and root: a read lease on the old file (inplace.cpp).
int TakeLease();
bool LeaseBroken();
void ReleaseLease();
extern const char HeldOpenReason[];
