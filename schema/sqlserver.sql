-- Traffic database for Tolvar on Microsoft SQL Server (2016 and later).
--   sqlcmd -S server -d traffic -i sqlserver.sql
-- The program runs "Exec splitDataFast" after every load.

CREATE TABLE dbo.OSKA_TRAFFIC (
    ID        bigint IDENTITY(1, 1) NOT NULL CONSTRAINT PK_OSKA_TRAFFIC PRIMARY KEY,
    IPS       varchar(15)  NOT NULL,
    IPD       varchar(15)  NOT NULL,
    PACKETS   bigint       NOT NULL CONSTRAINT CK_OSKA_TRAFFIC_PACKETS CHECK (PACKETS >= 0),
    BYTES     bigint       NOT NULL CONSTRAINT CK_OSKA_TRAFFIC_BYTES CHECK (BYTES >= 0),
    RDATE     datetime     NOT NULL,
    -- As long as url.URL: a name may be a URL of the full 256 characters.
    SNAME     varchar(256) NULL,
    DNAME     varchar(256) NULL,
    -- Set once the row is counted in TRAFFIC_DAILY.
    ROLLED_UP bit          NOT NULL CONSTRAINT DF_OSKA_TRAFFIC_ROLLED_UP DEFAULT 0
);
CREATE INDEX IX_OSKA_TRAFFIC_RDATE ON dbo.OSKA_TRAFFIC (RDATE);
CREATE INDEX IX_OSKA_TRAFFIC_PENDING ON dbo.OSKA_TRAFFIC (ID) WHERE ROLLED_UP = 0;
GO

-- URL assignment tables: a name for an address, valid while rdate2 is NULL.
CREATE TABLE dbo.url (
    id  int IDENTITY(1, 1) NOT NULL CONSTRAINT PK_url PRIMARY KEY,
    URL varchar(256) NULL
);
CREATE TABLE dbo.ipurl (
    ip     varchar(15) NOT NULL,
    id_url int         NOT NULL CONSTRAINT FK_ipurl_url REFERENCES dbo.url (id),
    rdate2 datetime    NULL
);
CREATE INDEX IX_ipurl_current ON dbo.ipurl (ip) WHERE rdate2 IS NULL;
GO

-- Traffic per day and address pair.
CREATE TABLE dbo.TRAFFIC_DAILY (
    DAY     date        NOT NULL,
    IPS     varchar(15) NOT NULL,
    IPD     varchar(15) NOT NULL,
    PACKETS bigint      NOT NULL,
    BYTES   bigint      NOT NULL,
    CONSTRAINT PK_TRAFFIC_DAILY PRIMARY KEY (DAY, IPS, IPD)
);
GO

-- How many lines of each loader journal are committed, by the journal's id.
CREATE TABLE dbo.TOLVAR_LOAD_LEDGER (
    JOURNAL_ID varchar(80) NOT NULL CONSTRAINT PK_TOLVAR_LOAD_LEDGER PRIMARY KEY,
    LINES_DONE bigint      NOT NULL
);
GO

-- Adds the rows loaded since the last call to TRAFFIC_DAILY. Every row is counted once, also
-- when several loaders call it at the same time: the UPDATE locks the rows it marks, and the
-- MERGE holds its key range until the commit.
CREATE PROCEDURE dbo.splitDataFast
AS
BEGIN
    SET NOCOUNT ON;
    SET XACT_ABORT ON;

    DECLARE @moved TABLE (
        DAY     date        NOT NULL,
        IPS     varchar(15) NOT NULL,
        IPD     varchar(15) NOT NULL,
        PACKETS bigint      NOT NULL,
        BYTES   bigint      NOT NULL
    );

    BEGIN TRANSACTION;

    UPDATE dbo.OSKA_TRAFFIC
    SET ROLLED_UP = 1
    OUTPUT CAST(inserted.RDATE AS date), inserted.IPS, inserted.IPD, inserted.PACKETS,
           inserted.BYTES
    INTO @moved (DAY, IPS, IPD, PACKETS, BYTES)
    WHERE ROLLED_UP = 0;

    MERGE dbo.TRAFFIC_DAILY WITH (HOLDLOCK) AS d
    USING (
        SELECT DAY, IPS, IPD, SUM(PACKETS) AS PACKETS, SUM(BYTES) AS BYTES
        FROM @moved
        GROUP BY DAY, IPS, IPD
    ) AS m
    ON d.DAY = m.DAY AND d.IPS = m.IPS AND d.IPD = m.IPD
    WHEN MATCHED THEN
        UPDATE SET PACKETS = d.PACKETS + m.PACKETS, BYTES = d.BYTES + m.BYTES
    WHEN NOT MATCHED THEN
        INSERT (DAY, IPS, IPD, PACKETS, BYTES)
        VALUES (m.DAY, m.IPS, m.IPD, m.PACKETS, m.BYTES);

    COMMIT TRANSACTION;
END;
GO
