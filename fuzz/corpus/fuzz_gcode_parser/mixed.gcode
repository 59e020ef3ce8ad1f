; comment only

T0 ; select
M104 S210 T0
FOO=BAR
