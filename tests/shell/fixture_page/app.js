window.fixtureApp = "app";
