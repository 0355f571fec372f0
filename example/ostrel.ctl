; ============================================================================
;  ostrel.ctl - Ostrel control file for the example node 2:463/68
; ============================================================================
;
;  Ostrel reads "ostrel.ctl" from its own directory unless the command line
;  names another control file (ostrelx, the Linux build, then reads the
;  installed /etc/ostrel/ostrel.ctl). Relative paths below are taken from
;  the directory of this file, where ostrelx runs; the DOS, OS/2 and
;  Windows builds take them from the program's directory, which they make
;  their working directory for the run.
;
;  Syntax: one keyword per line, then its value. Keywords and YES/NO values
;  may be written in any case. Everything after ";" is a comment, so a value
;  can never contain ";". There is no quoting and there are no include files.
;  Keywords may come in any order; each simple keyword may be given only once.
;  Any error here stops the run before anything is touched (exit status 1).

; ----------------------------------------------------------------------------
;  Mandatory settings
; ----------------------------------------------------------------------------

; Main address of this system: zone:net/node or zone:net/node.point.
; Parts left out of every other address in this file are taken from it,
; and its zone is the one whose links live in OUTBOUND itself (links in
; other zones live in OUTBOUND.ZZZ, e.g. "outbound.001" for zone 1).
ADDRESS         2:463/68

; The BinkleyTerm-style outbound shared with the mailer (binkd, ...).
OUTBOUND        outbound

; Where generated netmail (pause/unlink requests, notices) is written as
; .pkt files for the tosser to pick up.
PKTDIR          pkt

; The log. Every run appends to it.
LOG             ostrel.log

; ----------------------------------------------------------------------------
;  Optional files (leave a keyword out to do without it)
; ----------------------------------------------------------------------------

; Action report: one line per pause or unlink request made in this run.
; Deleted at the end of the run when nothing was written to it.
REPORT          report.txt

; Kill report: one block per link listing what was killed (or, in nokill
; mode, what would be killed). Deleted when empty.
KILLEDINFO      killed.txt

; Created (empty) at the end of a run that wrote netmail, e.g. to wake up
; the tosser or packer.
FLAG            ostrel.flg

; Area-manager passwords of links whose LINK line says "*" (see LINK).
PASSWORDLST     passwords.lst

; Base directory of the file boxes. The boxes of a link are looked up in it
; by their usual names: 024SS16I.00 and 024SS16I.00H (base-32 name),
; 2.5020.1234.0 and 2.5020.1234.0.H (dotted), and
; <domain>.2.5020.1234.0.immed|crash|direct|normal|hold.
; Files waiting in a box are treated like flow-file entries with "#".
BOXES           boxes

; Lists of links already asked to pause (or unlink) their echoes and their
; file echoes, with the day of the request. Read at start, rewritten at the
; end; a request is repeated only after another keep period.
ECHOLIST        echolist.lst
FECHOLIST       fecholist.lst

; The most links one run may ask to pause or unlink (0 to 999). A run that
; would ask more sends none of those requests nor their notices and leaves
; the lists as they were: many links at once is more likely a clock gone
; wrong or an outbound restored from a backup than that many silent links.
; The log lists what was held back, and ostrelx exits with status 2. To let
; the requests go, look with -n, then raise it for one run. Without it,
; there is no limit.
MAXPAUSE        10

; What the last run did, for monitoring: a JSON file (its layout in
; ostrel.ctl(5) and status.schema.json) written whole at the end of every
; run, one that ends with an error or is stopped included: version, times,
; mode, exit status, the summary's figures per link, the failures with
; their log lines. ostrel-status-prom.py turns it into metrics for the
; Prometheus node exporter.
STATUSFILE      status.json

; Number of description lines of a killed file-echo file to list in the
; kill report (taken from the "LDesc", else the "Desc" lines of its TIC).
; 0 or leaving it out lists none. At most three digits.
SHOWDESC        3

; ----------------------------------------------------------------------------
;  YES/NO switches (NO when left out)
; ----------------------------------------------------------------------------

NOTIFYSYSOP     YES     ; tell the sysop by netmail about pauses and unlinks
CLEARNOTEXIST   YES     ; drop flow-file lines naming files that do not exist
CLEARSENT       YES     ; drop flow-file lines marked as sent ("~")
NOKILLMODE      NO      ; YES: report only, change nothing (same as -n)
SHOWDESCNOKILL  YES     ; list descriptions in the kill report in nokill mode too
SHOWTOTAL       YES     ; per-link total of killed bytes and oldest age
SORTLINKS       YES     ; handle the links in address order, not file order
STOREEMPTYLO    NO      ; YES: keep flow files that became empty
STOREEMPTYOUT   NO      ; YES: keep empty point and zone directories
USEBOLD         NO      ; YES: *bold* and _underline_ emphasis in the kill report
USETEARLINE     YES     ; generated netmail carries a "---" tearline
KILLLOSTTICS    YES     ; kill a TIC whose file is not in the flow file
USECREATIME     NO      ; YES: judge ages by creation time, not last write
SHOWCONFIG      YES     ; write the loaded configuration into the log
CONLOG          NO      ; YES: also show log lines on the console (same as -L)

; ----------------------------------------------------------------------------
;  Area managers
; ----------------------------------------------------------------------------
;
;  AREAFIX|ALLFIX  name  pause-command  [unlink-command]
;
;  The requests are written to these robots of our own system, in the name
;  of the link: "name" is the addressee, the commands are the message text.
;  The unlink command may contain blanks; it is needed only by links whose
;  days carry the "U" marker. Both lines are mandatory.

AREAFIX         AreaFix  %PAUSE  -*
ALLFIX          AllFix   %PAUSE  -*

; ----------------------------------------------------------------------------
;  Additional addresses of this system
; ----------------------------------------------------------------------------
;
;  A link is addressed from the own address (ADDRESS or an AKA) closest to
;  its own, unless its LINK line names one in parentheses.

AKA             2:5020/4680
AKA             21:1/168

; ----------------------------------------------------------------------------
;  Superuser
; ----------------------------------------------------------------------------
;
;  SUPERUSER  address  password
;
;  With a SUPERUSER line, a link whose password is "+" is paused or unlinked
;  by a request from this address with this password and a "%FROM <link>"
;  line, instead of a request in the link's own name.

;SUPERUSER      2:463/68  CHANGEME

; ----------------------------------------------------------------------------
;  Links
; ----------------------------------------------------------------------------
;
;  LINK [#NSP]address areafixpw|-- [#UN]echodays allfixpw|-- [#UN]filedays
;       [[#]netmaildays] [(own address)]
;
;  Letters in front of the address (any case, any order):
;    N   notify the link by netmail of what was killed, paused or unlinked
;    S   sort the link's flow files: packets, then bundles, then each file
;        followed by its TIC
;    P   put the areafix password into the request packets as packet password
;    #   once old echomail or an old TIC is found, kill everything listed
;        for the link, whatever its kind and age, and pause (or unlink)
;        both its echoes and its file echoes
;
;  Passwords (for AreaFix and for AllFix):
;    text  the password of the request
;    --    an empty password
;    -     never ask this area manager to pause or unlink the link
;    +     request through SUPERUSER (see above); without SUPERUSER, "+" is
;          just a password
;    *     take the password from PASSWORDLST
;
;  Days (echomail and file echoes; an item is old when it is MORE days old):
;    14    keep 14 days, then kill the old mail and pause the link
;    #14   as 14, but once something is old kill all bundles (or all TICs
;          with their files) of the link, fresh ones included
;    U14   unlink (the unlink command) instead of pausing
;    N14   report old mail and pause the link, but never kill the mail
;    "U" combines with "#" or "N"; "#" and "N" cannot be used together.
;
;  Netmail days (optional): netmail files (.cut/.out/.hut...) older than this
;  are killed; "#7" kills all of the link's netmail once one is old.
;  Without it netmail is never touched.
;
;  (own address) at the end: the own address the link knows us by.

; Notified, sorted; passwords from passwords.lst; echomail kept 14 days, then
; all of it killed and the link unlinked; files 30 days; netmail 7 days.
LINK NS2:463/52     *         #U14    *         30     7

; Plain passwords, files with an empty password, own address given.
LINK 2:463/70       Hx7pL9    10      --        20     (2:463/68)

; Our point 2:463/68.10 (".10" is completed from ADDRESS): old mail is only
; reported, never killed, and the point is never paused ("-").
LINK .10            -         N7      -         N14

; A link in net 5020: packet password, file echoes unlinked after 45 days,
; all netmail killed once one message is older than 3 days; it faces our
; AKA 2:5020/4680 (chosen automatically, written out here anyway).
LINK P2:5020/1234   Zk3wR8    21      Zk3wR8    U45    #3     (2:5020/4680)

; Busy right now (the mailer holds its .bsy): left alone in this run.
LINK 2:463/71       --        14      --        30

; With SUPERUSER defined, requests for this link would be sent on its behalf.
;LINK 2:463/99      +         14      +         30

; ----------------------------------------------------------------------------
;  Housekeeping (done in every run, nokill mode included)
; ----------------------------------------------------------------------------
;
;  KILLDIR     directory  days    remove files at least <days> old
;  KILLFILE    file-mask  hours   remove matching files at least <hours> old
;  NOKILLFILE  name               never remove a file of this name
;                                 (name only, no directory, no wildcards)

KILLDIR         bad       30
KILLFILE        *.old     24
NOKILLFILE      keep.txt
