#pragma once
// The flight controller's banks set up as a pilot's would be, for the tests
// of what an update does to them.
#include "sim/SimBoard.h"

#include <QByteArray>
#include <map>
#include <vector>

// Gives banks values of their own (bytes 20 and 21, another pair in each
// bank) and returns all five banks as the board then holds them.
inline std::map<int, QByteArray> GiveBanksValuesOfTheirOwn(SimBoard& fc, const std::vector<int>& banks)
{
  for (int bank : banks) {
    QByteArray set = fc.parameterSet(bank);
    set[20] = char(0x30 + bank);
    set[21] = char(0x40 + bank);
    fc.setParameterSet(bank, set);
  }
  std::map<int, QByteArray> all;
  for (int bank = 1; bank <= 5; ++bank)
    all[bank] = fc.parameterSet(bank);
  return all;
}
