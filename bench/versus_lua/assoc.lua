local a = {}
for i = 0, 99999 do a["k" .. i] = i end
local s = 0
for i = 0, 99999 do s = s + a["k" .. i] end
print(s)
