-- The roles of a team whose administrators keep their counts on one PostgreSQL server: a role for each
-- administrator, which makes and owns its own schema, and a lead's role that reads every schema and changes
-- nothing. Run it with psql as the server's administrator (a superuser, or a role with CREATEROLE), in the team's
-- database, once for each administrator; the first run makes the lead's role too, the later ones leave it be:
--
--   psql -h db.example.org -d vardune -v admin=li_wei -v lead=team_lead -f scripts/team-server.sql
--
-- The placeholders are psql's variables :admin and :lead; the database is the one psql is connected to. Then give
-- each role its password with psql's \password li_wei: it belongs in no file, least of all qdsetup.ini.
\set ON_ERROR_STOP on

-- An administrator may log in and make schemas in this database. Their programs make the schema that WorkDbSchema
-- names (the role's own name is the simplest) as this role's, at the first tally, and nobody else may read it; a
-- schema that another role owns is refused.
SELECT format('CREATE ROLE %I LOGIN', :'admin')
 WHERE NOT EXISTS (SELECT 1 FROM pg_catalog.pg_roles WHERE rolname = :'admin') \gexec
SELECT format('GRANT CONNECT, CREATE ON DATABASE %I TO %I', current_database(), :'admin') \gexec

-- The lead reads every schema of the database and can change nothing: every transaction of the role is read only.
SELECT format('CREATE ROLE %I LOGIN IN ROLE pg_read_all_data', :'lead')
 WHERE NOT EXISTS (SELECT 1 FROM pg_catalog.pg_roles WHERE rolname = :'lead') \gexec
SELECT format('ALTER ROLE %I SET default_transaction_read_only = on', :'lead') \gexec
SELECT format('GRANT CONNECT ON DATABASE %I TO %I', current_database(), :'lead') \gexec
