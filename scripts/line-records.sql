-- The roles of a line's record on its PostgreSQL server. Run once by the
-- database's administrator, in the line's database:
--
--   psql -v ON_ERROR_STOP=1 -d line -f line-records.sql
--
-- It makes three login roles (give each a password with \password, or use
-- certificates) and the schema "firmlift":
--   firmlift_owner    owns the schema; the first firmlift-cli that connects
--                     as it (a station, or `history --records-server`)
--                     creates the tables and brings them up to date later;
--   firmlift_station  the stations: may insert rows and read them, nothing
--                     else (no update, no delete, no new tables);
--   firmlift_reader   quality engineers and reports: may read only.
-- Running it again changes nothing that is there already.

DO $$
BEGIN
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'firmlift_owner') THEN
    CREATE ROLE firmlift_owner LOGIN;
  END IF;
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'firmlift_station') THEN
    CREATE ROLE firmlift_station LOGIN;
  END IF;
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'firmlift_reader') THEN
    CREATE ROLE firmlift_reader LOGIN;
  END IF;
END
$$;

CREATE SCHEMA IF NOT EXISTS firmlift AUTHORIZATION firmlift_owner;
REVOKE ALL ON SCHEMA firmlift FROM PUBLIC;
GRANT USAGE ON SCHEMA firmlift TO firmlift_station, firmlift_reader;

-- Tables the owner makes later get these rights by themselves.
ALTER DEFAULT PRIVILEGES FOR ROLE firmlift_owner IN SCHEMA firmlift
  GRANT SELECT, INSERT ON TABLES TO firmlift_station;
ALTER DEFAULT PRIVILEGES FOR ROLE firmlift_owner IN SCHEMA firmlift
  GRANT USAGE ON SEQUENCES TO firmlift_station;
ALTER DEFAULT PRIVILEGES FOR ROLE firmlift_owner IN SCHEMA firmlift
  GRANT SELECT ON TABLES TO firmlift_reader;

-- Tables that are there already (run again after an upgrade).
GRANT SELECT, INSERT ON ALL TABLES IN SCHEMA firmlift TO firmlift_station;
GRANT USAGE ON ALL SEQUENCES IN SCHEMA firmlift TO firmlift_station;
GRANT SELECT ON ALL TABLES IN SCHEMA firmlift TO firmlift_reader;
