"""Users and groups that root tests make for themselves.

A root run counts every member of a group that may write its places, so a
test must not hand its directories to a shared system group such as
"nogroup" (on Debian also the primary group of "sync" and "_apt"): each
test user here has a group of its own, with no other member.
"""

import grp
import os
import pwd
import subprocess

# The mailer's and tosser's user, who owns the shared directories.
MAILER = "ostrel-mailer"
# A user other than root and the mailer, to own what the mailer must not
# decide.
OTHER = "ostrel-other"
# A login that shares a group with the mailer: a sysop who added their own
# login to the spool's group.
MEMBER = "ostrel-member"
# That group; the mailer's own group keeps no other member.
SPOOL_GROUP = "ostrel-spool"
# A login whose primary group is root's: every directory group root may
# write is theirs to change too.
ROOT_GROUP_USER = "ostrel-wheel"
# A uid no passwd entry names (the tests check that it stays so).
UNNAMED_UID = 4242


def ensure_user(name, extra_groups=()):
    """The passwd entry of `name`, made (with a group of the same name)
    when missing; root only. `extra_groups` are added to its groups."""
    try:
        user = pwd.getpwnam(name)
    except KeyError:
        subprocess.run(["useradd", "--system", "--user-group",
                        "--no-create-home", "--home-dir", "/nonexistent",
                        "--shell", "/usr/sbin/nologin", name],
                       check=True, capture_output=True)
        user = pwd.getpwnam(name)
    for group in extra_groups:
        if name not in grp.getgrnam(group).gr_mem:
            subprocess.run(["usermod", "--append", "--groups", group, name],
                           check=True, capture_output=True)
    return user


def mailer():
    return ensure_user(MAILER)


def mailer_ids():
    """(uid, gid) of the mailer's user and its own group."""
    user = mailer()
    return user.pw_uid, user.pw_gid


def other_user():
    return ensure_user(OTHER)


def spool_group():
    """The gid of a group whose members are the mailer and MEMBER."""
    mailer()
    try:
        grp.getgrnam(SPOOL_GROUP)
    except KeyError:
        subprocess.run(["groupadd", "--system", SPOOL_GROUP], check=True,
                       capture_output=True)
    ensure_user(MEMBER, extra_groups=(SPOOL_GROUP,))
    ensure_user(MAILER, extra_groups=(SPOOL_GROUP,))
    return grp.getgrnam(SPOOL_GROUP).gr_gid


def root_group_user():
    """A login whose primary group is root's (group 0)."""
    try:
        return pwd.getpwnam(ROOT_GROUP_USER)
    except KeyError:
        subprocess.run(["useradd", "--system", "--gid", "0",
                        "--no-create-home", "--home-dir", "/nonexistent",
                        "--shell", "/usr/sbin/nologin", ROOT_GROUP_USER],
                       check=True, capture_output=True)
        return pwd.getpwnam(ROOT_GROUP_USER)


def unnamed_uid():
    try:
        pwd.getpwuid(UNNAMED_UID)
    except KeyError:
        return UNNAMED_UID
    raise RuntimeError(f"uid {UNNAMED_UID} has a passwd entry here")


def is_root():
    return hasattr(os, "geteuid") and os.geteuid() == 0
