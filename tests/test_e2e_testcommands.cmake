# --test-database runs against the private PostgreSQL cluster.
tolvar_needs_pg(test_e2e_testcommands)
