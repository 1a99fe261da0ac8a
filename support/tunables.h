// The process-wide tunables: numeric settings and the levels of the debug trace categories, in
// one table read by index (Tunables::Get(DT_RPC), Tunables::Get(TN_FILESYS_BUFSIZE)), changed by
// lists of name=value items; and one text setting.
#pragma once

#include <atomic>

#include "support/strbuf.h"

// Every numeric row in table order: X(index constant, name, default, min, max, rounding unit,
// K multiplier). The 41 debug categories come first (DT_...), then the named settings (TN_...).
// clang-format off
#define Z8_TUNABLE_ROWS(X) \
    X(DT_DB, "db", -1, -1, 10, 1, 1) \
    X(DT_DIFF, "diff", -1, -1, 10, 1, 1) \
    X(DT_DM, "dm", -1, -1, 10, 1, 1) \
    X(DT_DMC, "dmc", -1, -1, 10, 1, 1) \
    X(DT_FTP, "ftp", -1, -1, 10, 1, 1) \
    X(DT_HANDLE, "handle", -1, -1, 10, 1, 1) \
    X(DT_LBR, "lbr", -1, -1, 10, 1, 1) \
    X(DT_MAP, "map", -1, -1, 10, 1, 1) \
    X(DT_NET, "net", -1, -1, 10, 1, 1) \
    X(DT_OPTIONS, "options", -1, -1, 10, 1, 1) \
    X(DT_PEEK, "peek", -1, -1, 10, 1, 1) \
    X(DT_RCS, "rcs", -1, -1, 10, 1, 1) \
    X(DT_RECORDS, "records", -1, -1, 10, 1, 1) \
    X(DT_RPC, "rpc", -1, -1, 10, 1, 1) \
    X(DT_SERVER, "server", -1, -1, 10, 1, 1) \
    X(DT_SPEC, "spec", -1, -1, 10, 1, 1) \
    X(DT_TRACK, "track", -1, -1, 10, 1, 1) \
    X(DT_OB, "ob", -1, -1, 10, 1, 1) \
    X(DT_VIEWGEN, "viewgen", -1, -1, 10, 1, 1) \
    X(DT_RPL, "rpl", -1, -1, 10, 1, 1) \
    X(DT_SSL, "ssl", -1, -1, 10, 1, 1) \
    X(DT_TIME, "time", -1, -1, 10, 1, 1) \
    X(DT_CLUSTER, "cluster", -1, -1, 10, 1, 1) \
    X(DT_ZK, "zk", -1, -1, 10, 1, 1) \
    X(DT_LDAP, "ldap", -1, -1, 10, 1, 1) \
    X(DT_DVCS, "dvcs", -1, -1, 10, 1, 1) \
    X(DT_GRAPH, "graph", -1, -1, 10, 1, 1) \
    X(DT_TEVRA, "tevra", -1, -1, 10, 1, 1) \
    X(DT_FOVR, "fovr", -1, -1, 10, 1, 1) \
    X(DT_SCRIPT, "script", -1, -1, 10, 1, 1) \
    X(DT_STG, "stg", -1, -1, 30, 1, 1) \
    X(DT_THREAD, "thread", -1, -1, 10, 1, 1) \
    X(DT_EXTS, "exts", -1, -1, 10, 1, 1) \
    X(DT_PROTECT, "protect", 1, -1, 10, 1, 1) \
    X(DT_HEARTBEAT, "heartbeat", -1, -1, 10, 1, 1) \
    X(DT_SHELVE, "shelve", -1, -1, 10, 1, 1) \
    X(DT_SQW, "sqw", -1, -1, 10, 1, 1) \
    X(DT_STM, "stm", -1, -1, 10, 1, 1) \
    X(DT_PCHECK, "pcheck", -1, -1, 10, 1, 1) \
    X(DT_TOPOLOGY, "topology", -1, -1, 10, 1, 1) \
    X(DT_RESOURCE, "resource", -1, -1, 10, 1, 1) \
    X(TN_CLUSTER_JOURNAL_SHARED, "cluster.journal.shared", 0, 0, 2147483647, 1, 1000) \
    X(TN_DB_CHECKPOINT_BUFSIZE, "db.checkpoint.bufsize", 0, 0, 2147483647, 1, 1000) \
    X(TN_DB_CHECKPOINT_THREADS, "db.checkpoint.threads", 0, 0, 2147483647, 1, 1000) \
    X(TN_DB_CHECKPOINT_WORKLEVEL, "db.checkpoint.worklevel", 0, 0, 2147483647, 1, 1000) \
    X(TN_DB_CHECKPOINT_REQLEVEL, "db.checkpoint.reqlevel", 0, 0, 2147483647, 1, 1000) \
    X(TN_DB_CHECKPOINT_NUMFILES, "db.checkpoint.numfiles", 0, 0, 2147483647, 1, 1000) \
    X(TN_DB_EXPERIMENTAL_LOGGING, "db.experimental.logging", 0, 0, 2147483647, 1, 1000) \
    X(TN_DB_INTERNAL_REPAIR, "db.internal.repair", 0, 0, 2147483647, 1, 1000) \
    X(TN_DB_ISALIVE, "db.isalive", 0, 0, 2147483647, 1, 1000) \
    X(TN_DB_JNLACK_SHARED, "db.jnlack.shared", 0, 0, 2147483647, 1, 1000) \
    X(TN_DB_MONITOR_ADDTHRESH, "db.monitor.addthresh", 0, 0, 2147483647, 1, 1000) \
    X(TN_DB_MONITOR_INTERVAL, "db.monitor.interval", 0, 0, 2147483647, 1, 1000) \
    X(TN_DB_MONITOR_MINRUNTIME, "db.monitor.minruntime", 0, 0, 2147483647, 1, 1000) \
    X(TN_DB_MONITOR_TERM_ALLOW, "db.monitor.term.allow", 0, 0, 2147483647, 1, 1000) \
    X(TN_DB_MONITOR_SHARED, "db.monitor.shared", 0, 0, 2147483647, 1, 1000) \
    X(TN_DB_PAGE_MIGRATE, "db.page.migrate", 0, 0, 2147483647, 1, 1000) \
    X(TN_DB_PEEKING, "db.peeking", 0, 0, 2147483647, 1, 1000) \
    X(TN_DB_PEEKING_USEMAXLOCK, "db.peeking.usemaxlock", 0, 0, 2147483647, 1, 1000) \
    X(TN_DB_REORG_DISABLE, "db.reorg.disable", 0, 0, 2147483647, 1, 1000) \
    X(TN_DB_REORG_MISORDER, "db.reorg.misorder", 0, 0, 2147483647, 1, 1000) \
    X(TN_DB_REORG_OCCUP, "db.reorg.occup", 0, 0, 2147483647, 1, 1000) \
    X(TN_DB_RT_IO, "db.rt.io", 0, 0, 2147483647, 1, 1000) \
    X(TN_DB_TRYLOCK, "db.trylock", 0, 0, 2147483647, 1, 1000) \
    X(TN_DBARRAY_PUTCHECK, "dbarray.putcheck", 0, 0, 2147483647, 1, 1000) \
    X(TN_DBARRAY_RESERVE, "dbarray.reserve", 0, 0, 2147483647, 1, 1000) \
    X(TN_DBJOURNAL_BUFSIZE, "dbjournal.bufsize", 0, 0, 2147483647, 1, 1000) \
    X(TN_DBJOURNAL_WORDSIZE, "dbjournal.wordsize", 0, 0, 2147483647, 1, 1000) \
    X(TN_DBOPEN_CACHE, "dbopen.cache", 0, 0, 2147483647, 1, 1000) \
    X(TN_DBOPEN_CACHE_WIDE, "dbopen.cache.wide", 0, 0, 2147483647, 1, 1000) \
    X(TN_DBOPEN_FREEPCT, "dbopen.freepct", 0, 0, 2147483647, 1, 1000) \
    X(TN_DBOPEN_MISMATCH_DELAY, "dbopen.mismatch.delay", 0, 0, 2147483647, 1, 1000) \
    X(TN_DBOPEN_NOFSYNC, "dbopen.nofsync", 0, 0, 2147483647, 1, 1000) \
    X(TN_DBOPEN_PAGESIZE, "dbopen.pagesize", 0, 0, 2147483647, 1, 1000) \
    X(TN_DBOPEN_RETRY, "dbopen.retry", 0, 0, 2147483647, 1, 1000) \
    X(TN_DIFF_BINARY_RCS, "diff.binary.rcs", 0, 0, 2147483647, 1, 1000) \
    X(TN_DIFF_SLIMIT1, "diff.slimit1", 10000000, 10000, 2147483647, 1, 1000) \
    X(TN_DIFF_SLIMIT2, "diff.slimit2", 100000000, 10000, 2147483647, 1, 1000) \
    X(TN_DIFF_STHRESH, "diff.sthresh", 50000, 1000, 2147483647, 1, 1000) \
    X(TN_DM_ALTSYNC_ENFORCE, "dm.altsync.enforce", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_ANNOTATE_MAXSIZE, "dm.annotate.maxsize", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_BATCH_DOMAINS, "dm.batch.domains", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_BATCH_NET, "dm.batch.net", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_CHANGE_RESTRICT_PENDING, "dm.change.restrict.pending", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_CHANGE_SKIPKEYED, "dm.change.skipkeyed", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_CHANGES_THRESH1, "dm.changes.thresh1", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_CHANGES_THRESH2, "dm.changes.thresh2", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_CHANGEVIEW_OPENABLE, "dm.changeview.openable", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_CLIENT_INITROOT, "dm.client.initroot", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_CLIENT_LIMITPROTECTS, "dm.client.limitprotects", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_COPY_MOVEWARN, "dm.copy.movewarn", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_DOMAIN_ACCESSUPDATE, "dm.domain.accessupdate", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_DOMAIN_ACCESSFORCE, "dm.domain.accessforce", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_FETCH_PRESERVECHANGENUMBERS, "dm.fetch.preservechangenumbers", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_FLUSHFORCE, "dm.flushforce", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_FLUSHTRY, "dm.flushtry", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_FSTAT_MAXCONTENT, "dm.fstat.maxcontent", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_GRAPH_ENABLED, "dm.graph.enabled", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_GREP_MAXLINELENGTH, "dm.grep.maxlinelength", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_GREP_MAXREVS, "dm.grep.maxrevs", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_GREP_MAXCONTEXT, "dm.grep.maxcontext", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_INFO_HIDE, "dm.info.hide", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_INTEG_ENGINE, "dm.integ.engine", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_INTEG_MAXACT, "dm.integ.maxact", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_INTEG_MAXBRANCH, "dm.integ.maxbranch", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_INTEG_STREAMSPEC, "dm.integ.streamspec", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_INTEG_TWEAKS, "dm.integ.tweaks", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_INTEG_UNDO, "dm.integ.undo", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_INTEG_MULTIPLESTREAMS, "dm.integ.multiplestreams", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_ISALIVE, "dm.isalive", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_KEYS_HIDE, "dm.keys.hide", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_LABELS_SEARCH_AUTORELOAD, "dm.labels.search.autoreload", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_LOCK_BATCH, "dm.lock.batch", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_LOCKS_EXCL_BATCH_NET, "dm.locks.excl.batch.net", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_LOCKS_GLOBAL_BATCH_NET, "dm.locks.global.batch.net", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_LOCKS_GLOBAL_RESULT_BATCH_NET, "dm.locks.global.result.batch.net", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_MAXKEY, "dm.maxkey", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_OPEN_SHOW_GLOBALLOCKS, "dm.open.show.globallocks", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_PASSWORD_MINLENGTH, "dm.password.minlength", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_POPULATE_SKIPKEYED, "dm.populate.skipkeyed", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_PROTECTS_ALLOW_ADMIN, "dm.protects.allow.admin", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_PROTECTS_EXCLUSIONCHECK, "dm.protects.exclusioncheck", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_PROTECTS_HIDE, "dm.protects.hide", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_PROTECTS_STREAMSPEC, "dm.protects.streamspec", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_PROXY_PROTECTS, "dm.proxy.protects", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_QUICK_CLIENTS, "dm.quick.clients", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_QUICK_DOMAINS, "dm.quick.domains", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_QUICK_HAVE, "dm.quick.have", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_QUICK_INTEG, "dm.quick.integ", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_QUICK_RESOLVE, "dm.quick.resolve", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_QUICK_REV, "dm.quick.rev", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_QUICK_WORKING, "dm.quick.working", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_REPO_NOAUTOCREATE, "dm.repo.noautocreate", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_REPO_UNPACK, "dm.repo.unpack", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_RESOLVE_ATTRIB, "dm.resolve.attrib", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_RESOLVE_IGNOREDELETED, "dm.resolve.ignoredeleted", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_REVCX_THRESH1, "dm.revcx.thresh1", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_REVCX_THRESH2, "dm.revcx.thresh2", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_REVERT_BATCH, "dm.revert.batch", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_ROTATELOGWITHJNL, "dm.rotatelogwithjnl", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_SHELVE_ACCESSUPDATE, "dm.shelve.accessupdate", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_SHELVE_MAXFILES, "dm.shelve.maxfiles", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_SHELVE_MAXSIZE, "dm.shelve.maxsize", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_SHELVE_PROMOTE, "dm.shelve.promote", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_STATUS_MATCHLINES, "dm.status.matchlines", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_STATUS_MATCHSIZE, "dm.status.matchsize", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_STREAM_PARENTVIEW, "dm.stream.parentview", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_STREAM_COMPONENTS, "dm.stream.components", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_SYNC_STREAMCHANGE, "dm.sync.streamchange", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_SUBPROTECTS_GRANT_ADMIN, "dm.subprotects.grant.admin", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_TOPOLOGY_LASTSEENUPDATE, "dm.topology.lastseenupdate", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_USER_ACCESSUPDATE, "dm.user.accessupdate", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_USER_ACCESSFORCE, "dm.user.accessforce", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_USER_ALLOWSELFUPDATE, "dm.user.allowselfupdate", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_USER_INSECURELOGIN, "dm.user.insecurelogin", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_USER_LOGINATTEMPTS, "dm.user.loginattempts", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_USER_NOAUTOCREATE, "dm.user.noautocreate", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_USER_NUMERIC, "dm.user.numeric", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_USER_RESETPASSWORD, "dm.user.resetpassword", 0, 0, 2147483647, 1, 1000) \
    X(TN_DM_USER_SETINITIALPASSWD, "dm.user.setinitialpasswd", 0, 0, 2147483647, 1, 1000) \
    X(TN_FILESYS_ATOMIC_RENAME, "filesys.atomic.rename", 0, 0, 2147483647, 1, 1000) \
    X(TN_FILESYS_BINARYSCAN, "filesys.binaryscan", 65536, 0, 2147483647, 1, 1024) \
    X(TN_FILESYS_BUFSIZE, "filesys.bufsize", 65536, 4096, 10485760, 1, 1024) \
    X(TN_FILESYS_CACHEHINT, "filesys.cachehint", 0, 0, 2147483647, 1, 1000) \
    X(TN_FILESYS_CHECKLINKS, "filesys.checklinks", 0, 0, 2147483647, 1, 1000) \
    X(TN_FILESYS_DETECTUNICODE, "filesys.detectunicode", 1, 0, 1, 1, 1) \
    X(TN_FILESYS_DETECTUTF8, "filesys.detectutf8", 2, 0, 2, 1, 1) \
    X(TN_FILESYS_LOCKDELAY, "filesys.lockdelay", 90, 1, 2147483647, 1, 1) \
    X(TN_FILESYS_LOCKTIMEOUT, "filesys.locktimeout", 1000, 0, 2147483647, 1, 1) \
    X(TN_FILESYS_LOCKTRY, "filesys.locktry", 100, 1, 2147483647, 1, 1) \
    X(TN_FILESYS_MAKETMP, "filesys.maketmp", 10, 1, 2147483647, 1, 1000) \
    X(TN_FILESYS_MAXMAP, "filesys.maxmap", 0, 0, 2147483647, 1, 1000) \
    X(TN_FILESYS_MAXSYMLINK, "filesys.maxsymlink", 0, 0, 2147483647, 1, 1000) \
    X(TN_FILESYS_MAXTMP, "filesys.maxtmp", 1000000, 1, 2147483647, 1, 1000) \
    X(TN_FILESYS_RESTRICTSYMLINKS, "filesys.restrictsymlinks", 1, 0, 1, 1, 1) \
    X(TN_FILESYS_UTF8BOM, "filesys.utf8bom", 1, 0, 2, 1, 1) \
    X(TN_FILESYS_EXTENDLOWMARK, "filesys.extendlowmark", 0, 0, 2147483647, 1, 1000) \
    X(TN_FILESYS_WINDOWS_LFN, "filesys.windows.lfn", 1, 0, 10, 1, 1) \
    X(TN_FILESYS_CLIENT_NULLSYNC, "filesys.client.nullsync", 0, 0, 1, 1, 1) \
    X(TN_INDEX_DOMAIN_OWNER, "index.domain.owner", 0, 0, 2147483647, 1, 1000) \
    X(TN_LBR_AUTOCOMPRESS, "lbr.autocompress", 0, 0, 2147483647, 1, 1000) \
    X(TN_LBR_BUFSIZE, "lbr.bufsize", 0, 0, 2147483647, 1, 1000) \
    X(TN_LBR_FABRICATE, "lbr.fabricate", 0, 0, 2147483647, 1, 1000) \
    X(TN_LBR_PROXY_CASE, "lbr.proxy.case", 0, 0, 2147483647, 1, 1000) \
    X(TN_LBR_RCS_EXISTCHECK, "lbr.rcs.existcheck", 0, 0, 2147483647, 1, 1000) \
    X(TN_LBR_RCS_MAXLEN, "lbr.rcs.maxlen", 0, 0, 2147483647, 1, 1000) \
    X(TN_LBR_REPLICA_NOTRANSFER, "lbr.replica.notransfer", 0, 0, 2147483647, 1, 1000) \
    X(TN_LBR_RETRY_MAX, "lbr.retry.max", 0, 0, 2147483647, 1, 1000) \
    X(TN_LBR_STAT_INTERVAL, "lbr.stat.interval", 0, 0, 2147483647, 1, 1000) \
    X(TN_LBR_VERIFY_IN, "lbr.verify.in", 0, 0, 2147483647, 1, 1000) \
    X(TN_LBR_VERIFY_OUT, "lbr.verify.out", 1, 0, 1, 1, 1) \
    X(TN_LBR_VERIFY_SCRIPT_OUT, "lbr.verify.script.out", 0, 0, 2147483647, 1, 1000) \
    X(TN_LBR_STORAGE_DELAY, "lbr.storage.delay", 0, 0, 2147483647, 1, 1000) \
    X(TN_LBR_STORAGE_ALLOWSYMLINK, "lbr.storage.allowsymlink", 0, 0, 2147483647, 1, 1000) \
    X(TN_LBR_STORAGE_SKIPKEYED, "lbr.storage.skipkeyed", 0, 0, 2147483647, 1, 1000) \
    X(TN_LBR_STORAGE_THREADS, "lbr.storage.threads", 0, 0, 2147483647, 1, 1000) \
    X(TN_LBR_RCS_LOCKING, "lbr.rcs.locking", 0, 0, 2147483647, 1, 1000) \
    X(TN_LOG_CMDGRP_MAXLENGTH, "log.cmdgrp.maxlength", 0, 0, 2147483647, 1, 1000) \
    X(TN_LOG_ORIGINHOST, "log.originhost", 0, 0, 2147483647, 1, 1000) \
    X(TN_MAP_JOINMAX1, "map.joinmax1", 10000, 1, 200000, 1, 1000) \
    X(TN_MAP_JOINMAX2, "map.joinmax2", 1000000, 1, 2147483647, 1, 1000) \
    X(TN_MAP_MAXWILD, "map.maxwild", 10, 1, 10, 1, 1) \
    X(TN_MAP_OVERLAY_LEGACY, "map.overlay.legacy", 0, 0, 2147483647, 1, 1000) \
    X(TN_MERGE_DL_ENDEOL, "merge.dl.endeol", 0, 0, 2147483647, 1, 1000) \
    X(TN_NET_AUTOTUNE, "net.autotune", 1, 0, 1, 1, 1) \
    X(TN_NET_BUFSIZE, "net.bufsize", 65536, 1, 2147483647, 1, 1024) \
    X(TN_NET_KEEPALIVE_DISABLE, "net.keepalive.disable", 0, 0, 1, 1, 1000) \
    X(TN_NET_KEEPALIVE_IDLE, "net.keepalive.idle", 0, 0, 2147483647, 1, 1000) \
    X(TN_NET_KEEPALIVE_INTERVAL, "net.keepalive.interval", 0, 0, 2147483647, 1, 1000) \
    X(TN_NET_KEEPALIVE_COUNT, "net.keepalive.count", 0, 0, 2147483647, 1, 1000) \
    X(TN_NET_HEARTBEAT_INTERVAL, "net.heartbeat.interval", 0, 0, 2147483647, 1, 1000) \
    X(TN_NET_HEARTBEAT_WAIT, "net.heartbeat.wait", 0, 0, 2147483647, 1, 1000) \
    X(TN_NET_HEARTBEAT_MISSING_INTERVAL, "net.heartbeat.missing.interval", 0, 0, 2147483647, 1, 1000) \
    X(TN_NET_HEARTBEAT_MISSING_WAIT, "net.heartbeat.missing.wait", 0, 0, 2147483647, 1, 1000) \
    X(TN_NET_HEARTBEAT_MISSING_COUNT, "net.heartbeat.missing.count", 0, 0, 2147483647, 1, 1000) \
    X(TN_NET_MAXFAULTPUB, "net.maxfaultpub", 0, 0, 2147483647, 1, 1000) \
    X(TN_NET_MAXCLOSEWAIT, "net.maxclosewait", 1000, 0, 2147483647, 1, 1024) \
    X(TN_NET_MAXWAIT, "net.maxwait", 0, 0, 2147483647, 1, 1024) \
    X(TN_NET_PARALLEL_MAX, "net.parallel.max", 0, 0, 2147483647, 1, 1000) \
    X(TN_NET_PARALLEL_THREADS, "net.parallel.threads", 0, 0, 2147483647, 1, 1000) \
    X(TN_NET_PARALLEL_BATCH, "net.parallel.batch", 0, 0, 2147483647, 1, 1000) \
    X(TN_NET_PARALLEL_BATCHSIZE, "net.parallel.batchsize", 0, 0, 2147483647, 1, 1000) \
    X(TN_NET_PARALLEL_MIN, "net.parallel.min", 0, 0, 2147483647, 1, 1000) \
    X(TN_NET_PARALLEL_MINSIZE, "net.parallel.minsize", 0, 0, 2147483647, 1, 1000) \
    X(TN_NET_PARALLEL_SHELVE_THREADS, "net.parallel.shelve.threads", 0, 0, 2147483647, 1, 1000) \
    X(TN_NET_PARALLEL_SHELVE_BATCH, "net.parallel.shelve.batch", 0, 0, 2147483647, 1, 1000) \
    X(TN_NET_PARALLEL_SHELVE_MIN, "net.parallel.shelve.min", 0, 0, 2147483647, 1, 1000) \
    X(TN_NET_PARALLEL_SUBMIT_THREADS, "net.parallel.submit.threads", 0, 0, 2147483647, 1, 1000) \
    X(TN_NET_PARALLEL_SUBMIT_BATCH, "net.parallel.submit.batch", 0, 0, 2147483647, 1, 1000) \
    X(TN_NET_PARALLEL_SUBMIT_MIN, "net.parallel.submit.min", 0, 0, 2147483647, 1, 1000) \
    X(TN_NET_PARALLEL_SYNC_SVRTHREADS, "net.parallel.sync.svrthreads", 0, 0, 2147483647, 1, 1000) \
    X(TN_NET_RCVBUFLOWMARK, "net.rcvbuflowmark", 0, 0, 32768, 1, 1024) \
    X(TN_NET_RCVBUFMAXSIZE, "net.rcvbufmaxsize", 104857600, 1, 1073741824, 1, 1024) \
    X(TN_NET_RCVBUFSIZE, "net.rcvbufsize", 1048576, 1, 2147483647, 1, 1024) \
    X(TN_NET_REUSEPORT, "net.reuseport", 0, 0, 2147483647, 1, 1000) \
    X(TN_NET_RFC3484, "net.rfc3484", 0, 0, 1, 1, 1) \
    X(TN_NET_SENDLIMIT, "net.sendlimit", 4096, 1, 2147483647, 1, 1024) \
    X(TN_NET_TCPSIZE, "net.tcpsize", 524288, 1024, 268435456, 1024, 1024) \
    X(TN_NET_BACKLOG, "net.backlog", 128, 1, 65536, 1, 1024) \
    X(TN_NET_X3_MINSIZE, "net.x3.minsize", 0, 0, 2147483647, 1, 1000) \
    X(TN_PROXY_DELIVER_FIX, "proxy.deliver.fix", 0, 0, 2147483647, 1, 1000) \
    X(TN_PROXY_MONITOR_INTERVAL, "proxy.monitor.interval", 0, 0, 2147483647, 1, 1000) \
    X(TN_PROXY_MONITOR_LEVEL, "proxy.monitor.level", 0, 0, 2147483647, 1, 1000) \
    X(TN_RCS_MAXINSERT, "rcs.maxinsert", 0, 0, 2147483647, 1, 1000) \
    X(TN_RCS_NOFSYNC, "rcs.nofsync", 0, 0, 2147483647, 1, 1000) \
    X(TN_RPC_DELAY, "rpc.delay", 0, 0, 2147483647, 1, 1) \
    X(TN_RPC_DURABLEWAIT, "rpc.durablewait", 0, 0, 2147483647, 1, 1000) \
    X(TN_RPC_HIMARK, "rpc.himark", 2000, 2000, 2147483647, 1, 1024) \
    X(TN_RPC_LOWMARK, "rpc.lowmark", 700, 700, 2147483647, 1, 1024) \
    X(TN_RPC_IPADDR_MISMATCH, "rpc.ipaddr.mismatch", 0, 0, 2147483647, 1, 1000) \
    X(TN_RPL_ARCHIVE_GRAPH, "rpl.archive.graph", 0, 0, 2147483647, 1, 1000) \
    X(TN_RPL_AWAITJNL_COUNT, "rpl.awaitjnl.count", 0, 0, 2147483647, 1, 1000) \
    X(TN_RPL_AWAITJNL_INTERVAL, "rpl.awaitjnl.interval", 0, 0, 2147483647, 1, 1000) \
    X(TN_RPL_BUFFER_RELEASE, "rpl.buffer.release", 0, 0, 2147483647, 1, 1000) \
    X(TN_RPL_CHECKSUM_AUTO, "rpl.checksum.auto", 0, 0, 2147483647, 1, 1000) \
    X(TN_RPL_CHECKSUM_CHANGE, "rpl.checksum.change", 0, 0, 2147483647, 1, 1000) \
    X(TN_RPL_CHECKSUM_TABLE, "rpl.checksum.table", 0, 0, 2147483647, 1, 1000) \
    X(TN_RPL_COMPRESS, "rpl.compress", 0, 0, 2147483647, 1, 1000) \
    X(TN_RPL_COUNTER_HOOK, "rpl.counter.hook", 0, 0, 2147483647, 1, 1000) \
    X(TN_RPL_DEFERRED_SENDS, "rpl.deferred.sends", 0, 0, 2147483647, 1, 1000) \
    X(TN_RPL_JNL_BATCH_SIZE, "rpl.jnl.batch.size", 0, 0, 2147483647, 1, 1000) \
    X(TN_RPL_JNLWAIT_ADJUST, "rpl.jnlwait.adjust", 0, 0, 2147483647, 1, 1000) \
    X(TN_RPL_JNLWAIT_INTERVAL, "rpl.jnlwait.interval", 0, 0, 2147483647, 1, 1000) \
    X(TN_RPL_JNLWAIT_MAX, "rpl.jnlwait.max", 0, 0, 2147483647, 1, 1000) \
    X(TN_RPL_JOURNAL_ACK, "rpl.journal.ack", 0, 0, 2147483647, 1, 1000) \
    X(TN_RPL_JOURNAL_ACK_MIN, "rpl.journal.ack.min", 0, 0, 2147483647, 1, 1000) \
    X(TN_RPL_JOURNALCOPY_LOCATION, "rpl.journalcopy.location", 0, 0, 2147483647, 1, 1000) \
    X(TN_RPL_LABELS_GLOBAL, "rpl.labels.global", 0, 0, 2147483647, 1, 1000) \
    X(TN_RPL_REPLAY_USERRP, "rpl.replay.userrp", 0, 0, 2147483647, 1, 1000) \
    X(TN_RPL_TRACK_BEHIND, "rpl.track.behind", 0, 0, 2147483647, 1, 1000) \
    X(TN_RPL_TRACK_BEHIND_INTERVAL, "rpl.track.behind.interval", 0, 0, 2147483647, 1, 1000) \
    X(TN_RPL_VERIFY_CACHE, "rpl.verify.cache", 0, 0, 2147483647, 1, 1000) \
    X(TN_RPL_VERIFY_SHARED, "rpl.verify.shared", 0, 0, 2147483647, 1, 1000) \
    X(TN_RPL_PULL_ARCHIVEDEPOTS, "rpl.pull.archivedepots", 0, 0, 2147483647, 1, 1000) \
    X(TN_RUN_CLIENTEXTS_ALLOW, "run.clientexts.allow", 0, 0, 2147483647, 1, 1000) \
    X(TN_RUN_MOVE_ALLOW, "run.move.allow", 0, 0, 2147483647, 1, 1000) \
    X(TN_RUN_OBLITERATE_ALLOW, "run.obliterate.allow", 0, 0, 2147483647, 1, 1000) \
    X(TN_RUN_PRUNE_ALLOW, "run.prune.allow", 0, 0, 2147483647, 1, 1000) \
    X(TN_RUN_RENAMECLIENT_ALLOW, "run.renameclient.allow", 0, 0, 2147483647, 1, 1000) \
    X(TN_RUN_UNZIP_USER_ALLOW, "run.unzip.user.allow", 0, 0, 2147483647, 1, 1000) \
    X(TN_RUN_USERS_AUTHORIZE, "run.users.authorize", 0, 0, 2147483647, 1, 1000) \
    X(TN_SERVER_COMMANDLIMITS, "server.commandlimits", 0, 0, 2147483647, 1, 1000) \
    X(TN_SERVER_CTRLC_FILECLEANUP, "server.ctrlc.filecleanup", 0, 0, 2147483647, 1, 1000) \
    X(TN_SERVER_EXTENSIONS_ALLOW_ADMIN, "server.extensions.allow.admin", 0, 0, 2147483647, 1, 1000) \
    X(TN_SERVER_EXTENSIONS_ALLOW_UNSIGNED, "server.extensions.allow.unsigned", 0, 0, 2147483647, 1, 1000) \
    X(TN_SERVER_FILECHARSET, "server.filecharset", 0, 0, 2147483647, 1, 1000) \
    X(TN_SERVER_LOCKS_ARCHIVE, "server.locks.archive", 0, 0, 2147483647, 1, 1000) \
    X(TN_SERVER_LOCKS_SYNC, "server.locks.sync", 0, 0, 2147483647, 1, 1000) \
    X(TN_SERVER_LOCKS_GLOBAL, "server.locks.global", 0, 0, 2147483647, 1, 1000) \
    X(TN_SERVER_ALLOWFETCH, "server.allowfetch", 0, 0, 2147483647, 1, 1000) \
    X(TN_SERVER_ALLOWPUSH, "server.allowpush", 0, 0, 2147483647, 1, 1000) \
    X(TN_SERVER_ALLOWREMOTELOCKING, "server.allowremotelocking", 0, 0, 2147483647, 1, 1000) \
    X(TN_SERVER_ALLOWREWRITE, "server.allowrewrite", 0, 0, 2147483647, 1, 1000) \
    X(TN_SERVER_GLOBAL_CLIENT_VIEWS, "server.global.client.views", 0, 0, 2147483647, 1, 1000) \
    X(TN_SERVER_OOM_ADJ_SCORE, "server.oom_adj_score", 0, 0, 2147483647, 1, 1000) \
    X(TN_SERVER_MAXCOMMANDS, "server.maxcommands", 0, 0, 2147483647, 1, 1000) \
    X(TN_SERVER_MAXCOMMANDS_ALLOW, "server.maxcommands.allow", 0, 0, 2147483647, 1, 1000) \
    X(TN_FILETYPE_BYPASSLOCK, "filetype.bypasslock", 0, 0, 2147483647, 1, 1000) \
    X(TN_FILETYPE_MAXTEXTSIZE, "filetype.maxtextsize", 0, 0, 2147483647, 1, 1000) \
    X(TN_SPEC_HASHBUCKETS, "spec.hashbuckets", 0, 0, 2147483647, 1, 1000) \
    X(TN_SPEC_CUSTOM, "spec.custom", 0, 0, 2147483647, 1, 1000) \
    X(TN_STREAMVIEW_DOTS_LOW, "streamview.dots.low", 0, 0, 2147483647, 1, 1000) \
    X(TN_STREAMVIEW_SORT_REMAP, "streamview.sort.remap", 0, 0, 2147483647, 1, 1000) \
    X(TN_SUBMIT_COLLISION_CHECK, "submit.collision.check", 0, 0, 2147483647, 1, 1000) \
    X(TN_SUBMIT_FORCENORETRANSFER, "submit.forcenoretransfer", 0, 0, 2147483647, 1, 1000) \
    X(TN_SUBMIT_NORETRANSFER, "submit.noretransfer", 0, 0, 2147483647, 1, 1000) \
    X(TN_SUBMIT_ALLOWBGTRANSFER, "submit.allowbgtransfer", 0, 0, 2147483647, 1, 1000) \
    X(TN_SUBMIT_AUTOBGTRANSFER, "submit.autobgtransfer", 0, 0, 2147483647, 1, 1000) \
    X(TN_SUBMIT_UNLOCKLOCKED, "submit.unlocklocked", 0, 0, 2147483647, 1, 1000) \
    X(TN_SUBMIT_STORAGEFIELDS, "submit.storagefields", 0, 0, 2147483647, 1, 1000) \
    X(TN_SWITCH_STREAM_UNRELATED, "switch.stream.unrelated", 0, 0, 2147483647, 1, 1000) \
    X(TN_PUSH_UNLOCKLOCKED, "push.unlocklocked", 0, 0, 2147483647, 1, 1000) \
    X(TN_SYS_MEMORY_POOLFREE, "sys.memory.poolfree", 0, 0, 2147483647, 1, 1000) \
    X(TN_SYS_MEMORY_PROCFREE, "sys.memory.procfree", 0, 0, 2147483647, 1, 1000) \
    X(TN_SYS_MEMORY_POOLGROWINC, "sys.memory.poolgrowinc", 0, 0, 2147483647, 1, 1000) \
    X(TN_SYS_MEMORY_PROCGROWINC, "sys.memory.procgrowinc", 0, 0, 2147483647, 1, 1000) \
    X(TN_SYS_MEMORY_SUBPOOLS, "sys.memory.subpools", 0, 0, 2147483647, 1, 1000) \
    X(TN_SYS_MEMORY_LIMIT, "sys.memory.limit", 0, 0, 2147483647, 1, 1000) \
    X(TN_SYS_MEMORY_DEBUG, "sys.memory.debug", 0, 0, 2147483647, 1, 1000) \
    X(TN_CMD_MEMORY_POOLFREE, "cmd.memory.poolfree", 0, 0, 2147483647, 1, 1000) \
    X(TN_CMD_MEMORY_PROCFREE, "cmd.memory.procfree", 0, 0, 2147483647, 1, 1000) \
    X(TN_CMD_MEMORY_LIMIT, "cmd.memory.limit", 0, 0, 2147483647, 1, 1000) \
    X(TN_CMD_MEMORY_FLUSHPOOL, "cmd.memory.flushpool", 0, 0, 2147483647, 1, 1000) \
    X(TN_CMD_MEMORY_LISTPOOLS, "cmd.memory.listpools", 0, 0, 2147483647, 1, 1000) \
    X(TN_CMD_MEMORY_CHKPT, "cmd.memory.chkpt", 0, 0, 2147483647, 1, 1000) \
    X(TN_SYS_MEMORY_MI_SHOWERRORS, "sys.memory.mi.showerrors", 0, 0, 2147483647, 1, 1000) \
    X(TN_SYS_MEMORY_MI_SHOWSTATS, "sys.memory.mi.showstats", 0, 0, 2147483647, 1, 1000) \
    X(TN_SYS_MEMORY_MI_VERBOSE, "sys.memory.mi.verbose", 0, 0, 2147483647, 1, 1000) \
    X(TN_SYS_MEMORY_MI_EAGERCOMMIT, "sys.memory.mi.eagercommit", 0, 0, 2147483647, 1, 1000) \
    X(TN_SYS_MEMORY_MI_EAGERREGIONCOMMIT, "sys.memory.mi.eagerregioncommit", 0, 0, 2147483647, 1, 1000) \
    X(TN_SYS_MEMORY_MI_RESETDECOMMITS, "sys.memory.mi.resetdecommits", 0, 0, 2147483647, 1, 1000) \
    X(TN_SYS_MEMORY_MI_LARGEOSPAGES, "sys.memory.mi.largeospages", 0, 0, 2147483647, 1, 1000) \
    X(TN_SYS_MEMORY_MI_RESERVEHUGEOSPAGES, "sys.memory.mi.reservehugeospages", 0, 0, 2147483647, 1, 1000) \
    X(TN_SYS_MEMORY_MI_RESERVEHUGEOSPAGESAT, "sys.memory.mi.reservehugeospagesat", 0, 0, 2147483647, 1, 1000) \
    X(TN_SYS_MEMORY_MI_RESERVEOSMEMORY, "sys.memory.mi.reserveosmemory", 0, 0, 2147483647, 1, 1000) \
    X(TN_SYS_MEMORY_MI_SEGMENTCACHE, "sys.memory.mi.segmentcache", 0, 0, 2147483647, 1, 1000) \
    X(TN_SYS_MEMORY_MI_PAGERESET, "sys.memory.mi.pagereset", 0, 0, 2147483647, 1, 1000) \
    X(TN_SYS_MEMORY_MI_ABANDONEDPAGERESET, "sys.memory.mi.abandonedpagereset", 0, 0, 2147483647, 1, 1000) \
    X(TN_SYS_MEMORY_MI_SEGMENTRESET, "sys.memory.mi.segmentreset", 0, 0, 2147483647, 1, 1000) \
    X(TN_SYS_MEMORY_MI_EAGERCOMMITDELAY, "sys.memory.mi.eagercommitdelay", 0, 0, 2147483647, 1, 1000) \
    X(TN_SYS_MEMORY_MI_DECOMMITDELAY, "sys.memory.mi.decommitdelay", 0, 0, 2147483647, 1, 1000) \
    X(TN_SYS_MEMORY_MI_USENUMANODES, "sys.memory.mi.usenumanodes", 0, 0, 2147483647, 1, 1000) \
    X(TN_SYS_MEMORY_MI_LIMITOSALLOC, "sys.memory.mi.limitosalloc", 0, 0, 2147483647, 1, 1000) \
    X(TN_SYS_MEMORY_MI_OSTAG, "sys.memory.mi.ostag", 0, 0, 2147483647, 1, 1000) \
    X(TN_SYS_MEMORY_MI_MAXERRORS, "sys.memory.mi.maxerrors", 0, 0, 2147483647, 1, 1000) \
    X(TN_SYS_MEMORY_MI_MAXWARNINGS, "sys.memory.mi.maxwarnings", 0, 0, 2147483647, 1, 1000) \
    X(TN_SYS_MEMORY_MI_MAXSEGMENTRECLAIM, "sys.memory.mi.maxsegmentreclaim", 0, 0, 2147483647, 1, 1000) \
    X(TN_SYS_MEMORY_MI_ALLOWDECOMMIT, "sys.memory.mi.allowdecommit", 0, 0, 2147483647, 1, 1000) \
    X(TN_SYS_MEMORY_MI_SEGMENTDECOMMITDELAY, "sys.memory.mi.segmentdecommitdelay", 0, 0, 2147483647, 1, 1000) \
    X(TN_SYS_MEMORY_MI_DECOMMITEXTENDDELAY, "sys.memory.mi.decommitextenddelay", 0, 0, 2147483647, 1, 1000) \
    X(TN_SYS_MEMORY_STACKSIZE, "sys.memory.stacksize", 0, 0, 2147483647, 1, 1000) \
    X(TN_SYS_PRESSURE_MAX_PAUSE_TIME, "sys.pressure.max.pause.time", 0, 0, 2147483647, 1, 1000) \
    X(TN_SYS_PRESSURE_MAX_PAUSED, "sys.pressure.max.paused", 0, 0, 2147483647, 1, 1000) \
    X(TN_SYS_PRESSURE_MEM_HIGH, "sys.pressure.mem.high", 0, 0, 2147483647, 1, 1000) \
    X(TN_SYS_PRESSURE_MEM_HIGH_DURATION, "sys.pressure.mem.high.duration", 0, 0, 2147483647, 1, 1000) \
    X(TN_SYS_PRESSURE_MEM_MEDIUM, "sys.pressure.mem.medium", 0, 0, 2147483647, 1, 1000) \
    X(TN_SYS_PRESSURE_MEM_MEDIUM_DURATION, "sys.pressure.mem.medium.duration", 0, 0, 2147483647, 1, 1000) \
    X(TN_SYS_PRESSURE_OS_CPU_HIGH, "sys.pressure.os.cpu.high", 0, 0, 2147483647, 1, 1000) \
    X(TN_SYS_PRESSURE_OS_CPU_HIGH_DURATION, "sys.pressure.os.cpu.high.duration", 0, 0, 2147483647, 1, 1000) \
    X(TN_SYS_PRESSURE_OS_MEM_HIGH, "sys.pressure.os.mem.high", 0, 0, 2147483647, 1, 1000) \
    X(TN_SYS_PRESSURE_OS_MEM_HIGH_DURATION, "sys.pressure.os.mem.high.duration", 0, 0, 2147483647, 1, 1000) \
    X(TN_SYS_PRESSURE_OS_MEM_MEDIUM, "sys.pressure.os.mem.medium", 0, 0, 2147483647, 1, 1000) \
    X(TN_SYS_PRESSURE_OS_MEM_MEDIUM_DURATION, "sys.pressure.os.mem.medium.duration", 0, 0, 2147483647, 1, 1000) \
    X(TN_SYS_RENAME_MAX, "sys.rename.max", 10, 10, 2147483647, 1, 1000) \
    X(TN_SYS_RENAME_WAIT, "sys.rename.wait", 1000, 50, 2147483647, 1, 1000) \
    X(TN_SYS_THREADING_GROUPS, "sys.threading.groups", 0, 0, 2147483647, 1, 1000) \
    X(TN_RPL_FORWARD_ALL, "rpl.forward.all", 0, 0, 2147483647, 1, 1000) \
    X(TN_RPL_FORWARD_LOGIN, "rpl.forward.login", 0, 0, 2147483647, 1, 1000) \
    X(TN_RPL_PULL_POSITION, "rpl.pull.position", 0, 0, 2147483647, 1, 1000) \
    X(TN_RPL_PULL_RELOAD, "rpl.pull.reload", 0, 0, 2147483647, 1, 1000) \
    X(TN_SSL_SECONDARY_SUITE, "ssl.secondary.suite", 0, 0, 1, 1, 1) \
    X(TN_SSL_CLIENT_TIMEOUT, "ssl.client.timeout", 30, 1, 2147483647, 1, 1) \
    X(TN_SSL_CLIENT_TLS_VERSION_MIN, "ssl.client.tls.version.min", 12, 10, 13, 1, 1) \
    X(TN_SSL_CLIENT_TLS_VERSION_MAX, "ssl.client.tls.version.max", 13, 10, 13, 1, 1) \
    X(TN_SSL_CLIENT_TRUST_NAME, "ssl.client.trust.name", 1, 0, 2, 1, 1) \
    X(TN_SSL_CLIENT_CERT_VALIDATE, "ssl.client.cert.validate", 1, 0, 2, 1, 1) \
    X(TN_SSL_TLS_VERSION_MIN, "ssl.tls.version.min", 10, 10, 13, 1, 1) \
    X(TN_SSL_TLS_VERSION_MAX, "ssl.tls.version.max", 12, 10, 13, 1, 1) \
    X(TN_SSL_ENABLE_ETM, "ssl.enable.etm", 1, 0, 1, 1, 1) \
    X(TN_TRIGGERS_IO, "triggers.io", 0, 0, 2147483647, 1, 1000) \
    X(TN_ISTAT_MIMIC_ICHANGES, "istat.mimic.ichanges", 0, 0, 2147483647, 1, 1000) \
    X(TN_INFO_Z8AUTH_USERCHECK, "info.z8auth.usercheck", 0, 0, 2147483647, 1, 1000) \
    X(TN_AUTH_AUTOLOGINPROMPT, "auth.autologinprompt", 0, 0, 2147483647, 1, 1000) \
    X(TN_RPL_SUBMIT_NOCOPY, "rpl.submit.nocopy", 0, 0, 2147483647, 1, 1000) \
    X(TN_AUTH_2FA_PERSIST, "auth.2fa.persist", 0, 0, 2147483647, 1, 1000) \
    X(TN_AUTH_TICKETS_NOUNLOCKED, "auth.tickets.nounlocked", 0, 0, 2147483647, 1, 1000) \
    X(TN_AUTH_SSO_ALLOW_PASSWD, "auth.sso.allow.passwd", 0, 0, 2147483647, 1, 1000) \
    X(TN_AUTH_SSO_NONLDAP, "auth.sso.nonldap", 0, 0, 2147483647, 1, 1000) \
    X(TN_ZLIB_DISABLE_OPTIM, "zlib.disable.optim", 0, 0, 2147483647, 1, 1000) \
    X(TN_MSG_EXPAND_MAX, "msg.expand.max", 1048576, 1024, 2147483647, 1, 1024)
// clang-format on

enum TunableIndex : int {
// Each row expands to its id alone, so every enum value is that row's position. DT_DB is 0 and
// DT_RESOURCE is 40 (41 debug categories). The first named setting, TN_CLUSTER_JOURNAL_SHARED, is
// 41. TUNABLE_COUNT then equals the number of numeric rows, which sizes values[] and rows[] in
// tunables.cc.
#define Z8_TUNABLE_INDEX(id, name, def, min, max, mod, k) id,
    // The same row list also builds the name, range and multiplier table and the default values in
    // tunables.cc, so a row added here gets all of them at once. Moving a row changes the index of
    // every row after it. Rows take their limits literally: DT_PROTECT defaults to 1 where the
    // other categories default to -1, DT_STG allows levels up to 30, and net.tcpsize rounds to
    // units of 1024. A K suffix on a row whose multiplier is 1 leaves the number unchanged, so
    // "map.maxwild=5k" stores 5.
    Z8_TUNABLE_ROWS(Z8_TUNABLE_INDEX)
#undef Z8_TUNABLE_INDEX
    // The terminator row after the numeric rows.
    TUNABLE_COUNT,
    // The text rows follow the terminator.
    TS_SSL_CLIENT_CA_PATH,
};

// The debug categories are rows 0 to DEBUG_CATEGORY_COUNT - 1.
constexpr int DEBUG_CATEGORY_COUNT = DT_RESOURCE + 1;

// All members are static, so the table is shared by the whole process. Readers call Get with no
// lock. The setters in tunables.cc take setLock for the flag, original and text bookkeeping, while
// the numeric values themselves are atomics that can change under a running reader.
class Tunables {
public:
    // Current value of a numeric row; 0 for an index that is not one. Trace sites call this
    // before formatting anything, so it is one relaxed load.
    static int Get(int index) {
        // The range check also makes TUNABLE_COUNT and every text index read as 0, so a text row
        // cannot be read as a number by mistake.
        return index >= 0 && index < TUNABLE_COUNT ? values[index].load(std::memory_order_relaxed)
                                                   : 0;
    }
    // True once the row has been set explicitly by Set.
    static bool IsSet(int index);
    // The value before the first explicit Set (the current value while never set).
    static int GetOriginal(int index);
    // The name of a numeric or text row, or null.
    static const char* GetName(int index);

    // Index of a row by exact name: numeric rows 0.., text rows after the terminator; -1 when
    // unknown.
    static int GetIndex(const StrPtr& name);
    // Measures the name with strlen and defers to the StrPtr form, so name must be non-null and is
    // matched exactly, case included.
    static int GetIndex(const char* name);
    // 1 numeric row, 2 text row, 0 unknown.
    static int IsKnown(const char* name);

    // The current text of a text row when set, else its default, else empty; empty for any
    // index that is not a text row.
    static StrBuf GetStringValue(int index);

    // Applies a list of name=value items separated by ','. Unknown names are skipped; numbers
    // take an optional K or M suffix, are clamped to the row's range and rounded up to its unit.
    static void Set(const StrPtr& list);
    // Measures the list with strlen and applies it through the StrPtr form, so list must be
    // non-null and must not contain a NUL before its end.
    static void Set(const char* list);

    // Sets every debug category to level without marking it set.
    static void SetDebugLevels(int level);

    // Stores a numeric value as is (no clamping, not marked set); for the setters above.
    static void SetValue(int index, int value);

private:
    // One atomic per numeric row, with no slot for the terminator or the text rows. Relaxed loads
    // and stores give each value atomicity only; they order nothing else, so a reader may see a
    // new value of one row beside an old value of another.
    static std::atomic<int> values[TUNABLE_COUNT];
};
