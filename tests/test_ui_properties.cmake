# Connect in the Properties dialog runs against the private PostgreSQL cluster.
tolvar_needs_pg(test_ui_properties)
