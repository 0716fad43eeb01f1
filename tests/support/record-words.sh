# Sourced by the scripts whose unit holds its own address in every register
# (modbus-peer --own-addresses, tests/support/slow-unit.py): whether every
# word of every record stored in a history database is the address it was
# read from. The poll plan as the unit is read, start:count:record offset.

poll_plan="2100:20:4 2130:4:44 2139:9:52 2142:1:70 2145:3:72 2152:5:78 2173:2:88 2180:3:92
2206:7:98 2217:1:112 2226:2:114 2500:5:118 2505:9:128 2515:1:146 2516:3:148 2530:2:154
2532:4:158 2537:2:166 2539:1:170 2540:1:172 2542:2:174 2544:1:178 2600:1:180 2603:1:182
2604:1:184 2974:2:186 3000:1:190 3001:2:192 3052:1:196 3064:4:198 3184:4:206"

# stored_words_hold_addresses DB: at least one record, and no word of any
# record other than its register's address; prints the first wrong one. A
# record stored whole (form 0) is read word by word; one stored as its
# change from the whole one before it (form 1) must change no register
# word: the bits of words 2 to 106 (bytes 4 to 213) of its bitmap, the
# change's first 14 bytes, are clear.
stored_words_hold_addresses() {
  local form hex records=0 step start count offset i at word
  while IFS='|' read -r form hex; do
    records=$((records + 1))
    if [ "$form" = 1 ]; then
      if (( (16#${hex:0:2} & 0xFC) != 0 || (16#${hex:26:2} & 0x07) != 0 )) ||
         [ "${hex:2:24}" != "000000000000000000000000" ]; then
        echo "record $records: its change touches a register word"
        return 1
      fi
      continue
    fi
    for step in $poll_plan; do
      IFS=: read -r start count offset <<<"$step"
      for ((i = 0; i < count; i++)); do
        at=$(( 2 * (offset + 2 * i) ))
        word=$(( 16#${hex:at+2:2}${hex:at:2} ))  # the record keeps the words little-endian
        if [ "$word" -ne $((start + i)) ]; then
          echo "record $records: register $((start + i)) holds $word"
          return 1
        fi
      done
    done
  done < <(sqlite3 "$1" 'SELECT form, hex(bytes) FROM record ORDER BY id')
  [ "$records" -gt 0 ]
}
