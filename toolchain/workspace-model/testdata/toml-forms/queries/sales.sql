select * from sales where region = :region
