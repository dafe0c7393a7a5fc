window.fixtureData = ["данные"];
