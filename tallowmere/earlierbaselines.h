#pragma once

class Ledger;
class SettingsFile;

// Earlier versions kept the day's tally baselines in the settings file: "LastNum1" to "LastNum4" of section
// "setup", for the day of "LastQdDate", and "LastTally", the record of a tally that had stored its counts under a
// mark but not yet written its baselines. They are taken over into the ledger once, for their day, and removed
// from the file; the ledger keeps a day's baselines that it holds already, so taking them over again (a settings
// file that cannot be written keeps them) changes nothing. Throws WorkError when the ledger cannot be reached.
void adoptEarlierBaselines(SettingsFile& settings, Ledger& ledger);

// Removes them without taking them over, as the earlier versions' first start of a new day set them to 0.
void dropEarlierBaselines(SettingsFile& settings);
