G28
G1 X1
; no final line end