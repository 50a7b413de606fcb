-- Traffic database for Tolvar on SQLite (3.35 and later).
--   sqlite3 traffic.db < sqlite.sql
-- Connection string: Driver=SQLite3;Database=/path/traffic.db;JournalMode=WAL;SyncPragma=NORMAL;Timeout=2000;
-- (WAL with NORMAL sync is about 25 times faster per auto-committed row than the default journal;
-- the driver's default lock Timeout of 100 s would hold an insert for 200 s behind another writer.)

-- SQLite stores any value in any column; the checks keep what the other databases refuse out.
CREATE TABLE OSKA_TRAFFIC (
    ID        INTEGER PRIMARY KEY,
    IPS       varchar(15)  NOT NULL CHECK (length(IPS) <= 15),
    IPD       varchar(15)  NOT NULL CHECK (length(IPD) <= 15),
    PACKETS   bigint       NOT NULL CHECK (typeof(PACKETS) = 'integer' AND PACKETS >= 0),
    BYTES     bigint       NOT NULL CHECK (typeof(BYTES) = 'integer' AND BYTES >= 0),
    RDATE     timestamp    NOT NULL,
    -- As long as URL.URL: a name may be a URL of the full 256 characters.
    SNAME     varchar(256) CHECK (length(SNAME) <= 256),
    DNAME     varchar(256) CHECK (length(DNAME) <= 256),
    -- Set once the row is counted in TRAFFIC_DAILY.
    ROLLED_UP integer      NOT NULL DEFAULT 0
);
CREATE INDEX OSKA_TRAFFIC_RDATE ON OSKA_TRAFFIC (RDATE);
CREATE INDEX OSKA_TRAFFIC_PENDING ON OSKA_TRAFFIC (ID) WHERE ROLLED_UP = 0;

-- URL assignment tables: a name for an address, valid while rdate2 is NULL.
CREATE TABLE url (
    id  INTEGER PRIMARY KEY,
    URL varchar(256)
);
CREATE TABLE ipurl (
    ip     varchar(15) NOT NULL,
    id_url integer     NOT NULL REFERENCES url (id),
    rdate2 timestamp   NULL
);
CREATE INDEX ipurl_current ON ipurl (ip) WHERE rdate2 IS NULL;

-- Traffic per day and address pair.
CREATE TABLE TRAFFIC_DAILY (
    DAY     date        NOT NULL,
    IPS     varchar(15) NOT NULL,
    IPD     varchar(15) NOT NULL,
    PACKETS integer     NOT NULL,
    BYTES   integer     NOT NULL,
    PRIMARY KEY (DAY, IPS, IPD)
);

-- How many lines of each loader journal are committed, by the journal's id.
CREATE TABLE TOLVAR_LOAD_LEDGER (
    JOURNAL_ID varchar(80) PRIMARY KEY NOT NULL CHECK (length(JOURNAL_ID) <= 80),
    LINES_DONE bigint      NOT NULL CHECK (typeof(LINES_DONE) = 'integer')
);

-- The driver runs one statement per call, so the after-load step is this single statement:
--   UPDATE OSKA_TRAFFIC SET ROLLED_UP = 1 WHERE ROLLED_UP = 0
-- and the trigger adds each row it marks to TRAFFIC_DAILY, once.
CREATE TRIGGER OSKA_TRAFFIC_ROLL_UP
AFTER UPDATE OF ROLLED_UP ON OSKA_TRAFFIC
WHEN old.ROLLED_UP = 0 AND new.ROLLED_UP <> 0
BEGIN
    INSERT INTO TRAFFIC_DAILY (DAY, IPS, IPD, PACKETS, BYTES)
    VALUES (date(new.RDATE), new.IPS, new.IPD, new.PACKETS, new.BYTES)
    ON CONFLICT (DAY, IPS, IPD) DO UPDATE
        SET PACKETS = PACKETS + excluded.PACKETS,
            BYTES = BYTES + excluded.BYTES;
END;
