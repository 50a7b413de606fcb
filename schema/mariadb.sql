-- Traffic database for Tolvar on MariaDB (tested with 10.11).
--   mariadb -e "CREATE DATABASE traffic CHARACTER SET utf8mb4" && mariadb traffic < mariadb.sql
-- Connection string (odbc-mariadb):
--   Driver={MariaDB Unicode};Server=db.example;Port=3306;Database=traffic;CONN_TIMEOUT=15;InitStmt={SET SESSION sql_mode='STRICT_ALL_TABLES,NO_ENGINE_SUBSTITUTION'};
-- Table names are case-sensitive on Linux: Tolvar's statements name OSKA_TRAFFIC, url and ipurl
-- exactly so. The init statement makes Tolvar's session strict whatever the server's default:
-- without it a name too long for SNAME is stored cut, with a warning nobody reads. CONN_TIMEOUT
-- bounds a login (the driver ignores ODBC's login time-out).
-- RDATE is a DATETIME, stored as Tolvar sends it, to the second; a TIMESTAMP would be moved by
-- the session's time zone and ends in 2038.

-- One row per router accounting row. The program names its columns in the insert; ID and
-- ROLLED_UP fill themselves.
CREATE TABLE OSKA_TRAFFIC (
    ID        bigint       NOT NULL AUTO_INCREMENT PRIMARY KEY,
    IPS       varchar(15)  NOT NULL,
    IPD       varchar(15)  NOT NULL,
    PACKETS   bigint       NOT NULL CHECK (PACKETS >= 0),
    BYTES     bigint       NOT NULL CHECK (BYTES >= 0),
    RDATE     datetime     NOT NULL,
    -- As long as url.URL: a name may be a URL of the full 256 characters.
    SNAME     varchar(256) NULL,
    DNAME     varchar(256) NULL,
    -- Set once the row is counted in traffic_daily.
    ROLLED_UP tinyint      NOT NULL DEFAULT 0,
    KEY OSKA_TRAFFIC_RDATE (RDATE),
    -- MariaDB has no partial index: the rows still to roll up are the front of this one.
    KEY OSKA_TRAFFIC_PENDING (ROLLED_UP)
) ENGINE = InnoDB DEFAULT CHARACTER SET = utf8mb4 COLLATE = utf8mb4_general_ci;

-- URL assignment tables: a name for an address, valid while rdate2 is NULL.
CREATE TABLE url (
    id  int          NOT NULL AUTO_INCREMENT PRIMARY KEY,
    URL varchar(256) NULL
) ENGINE = InnoDB DEFAULT CHARACTER SET = utf8mb4 COLLATE = utf8mb4_general_ci;
CREATE TABLE ipurl (
    ip     varchar(15) NOT NULL,
    id_url int         NOT NULL,
    rdate2 datetime    NULL,
    KEY ipurl_current (ip, rdate2),
    CONSTRAINT ipurl_url FOREIGN KEY (id_url) REFERENCES url (id)
) ENGINE = InnoDB DEFAULT CHARACTER SET = utf8mb4 COLLATE = utf8mb4_general_ci;

-- Traffic per day and address pair.
CREATE TABLE traffic_daily (
    day     date        NOT NULL,
    ips     varchar(15) NOT NULL,
    ipd     varchar(15) NOT NULL,
    packets bigint      NOT NULL,
    bytes   bigint      NOT NULL,
    PRIMARY KEY (day, ips, ipd)
) ENGINE = InnoDB DEFAULT CHARACTER SET = utf8mb4 COLLATE = utf8mb4_general_ci;

-- How many lines of each loader journal are committed, by the journal's id.
CREATE TABLE TOLVAR_LOAD_LEDGER (
    JOURNAL_ID varchar(80) NOT NULL PRIMARY KEY,
    LINES_DONE bigint      NOT NULL
) ENGINE = InnoDB DEFAULT CHARACTER SET = utf8mb4 COLLATE = utf8mb4_general_ci;

-- Adds the rows loaded since the last call to traffic_daily: CALL split_data_fast()
-- Every row is counted once, also when several loaders call it at the same time: one call at a
-- time holds the database's named lock (two at once could deadlock on each other's claimed rows),
-- its first UPDATE claims the waiting rows (2, seen by no other session) and the sum takes exactly
-- those. Read committed takes no gap locks, so loaders go on inserting meanwhile.
DELIMITER //
CREATE PROCEDURE split_data_fast()
BEGIN
    DECLARE lock_name varchar(100) DEFAULT CONCAT(DATABASE(), '.split_data_fast');
    DECLARE EXIT HANDLER FOR SQLEXCEPTION
    BEGIN
        ROLLBACK;
        DO RELEASE_LOCK(lock_name);
        RESIGNAL;
    END;
    IF GET_LOCK(lock_name, 300) IS NOT TRUE THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'split_data_fast: another call held the lock for 300 s';
    END IF;
    SET TRANSACTION ISOLATION LEVEL READ COMMITTED;
    START TRANSACTION;
    UPDATE OSKA_TRAFFIC SET ROLLED_UP = 2 WHERE ROLLED_UP = 0;
    INSERT INTO traffic_daily (day, ips, ipd, packets, bytes)
        SELECT CAST(RDATE AS date), IPS, IPD, SUM(PACKETS), SUM(BYTES)
        FROM OSKA_TRAFFIC
        WHERE ROLLED_UP = 2
        GROUP BY CAST(RDATE AS date), IPS, IPD
    ON DUPLICATE KEY UPDATE
        packets = traffic_daily.packets + VALUES(packets),
        bytes = traffic_daily.bytes + VALUES(bytes);
    UPDATE OSKA_TRAFFIC SET ROLLED_UP = 1 WHERE ROLLED_UP = 2;
    COMMIT;
    DO RELEASE_LOCK(lock_name);
END//
DELIMITER ;
